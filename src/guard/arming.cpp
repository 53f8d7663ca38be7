#include "guard/arming.h"

#include "alarm/photo.h"
#include "guard/monitor.h"
#include "settings/store.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace lidward {

Result<void> arm_guard(const shell::AppHandle& app, const GuardConfig& settings,
                       const Platform& platform, const guard::Options& options) {
  debug_log("arm_guard called");
  // Arming must not pretend to guard where global input is invisible (no display, Wayland).
  if (Result<void> usable = platform.input.check_usable(); !usable) {
    debug_log("input check failed: " + usable.error());
    return fail(kInputUnusable + usable.error());
  }

  Result<Bytes> shot = capture_screen(platform.screen);
  if (!shot) {
    debug_log("capture_screen failed: " + shot.error());
    return fail(shot.error());
  }
  debug_log("screenshot captured, " + std::to_string(shot->size()) + " bytes");
  // The folder is not created here: the first log line has created it when it could.
  if (Result<void> w = write_file(app_data_file("decoy_screenshot.bmp"), *shot); !w) {
    return fail(w.error());
  }

  const uint64_t generation = set_armed();
  debug_log("emitting guard-armed");
  if (app) {
    app->emit("guard-armed", Json{{"armed", true}});
    if (auto w = app->window("main")) w->hide();
  }

  guard::MonitorParams params;
  params.app = app;
  params.password = settings.disarmPassword;
  params.disarm_mode = static_cast<guard::DisarmMode>(settings.disarmMode);
  params.pw_window_secs = settings.pwWindowSecs;
  params.threshold = guard::movement_threshold(settings.sensitivity);
  params.generation = generation;
  guard::start_monitor(std::move(params), platform, options);
  return success();
}

Result<void> disarm_guard(const shell::AppHandle& app, const std::optional<std::string>& password,
                          const Platform& platform) {
  const GuardConfig stored = load_config_or_defaults(platform.secrets);
  if (!stored.disarmPassword.empty() && password.value_or(std::string()) != stored.disarmPassword) {
    return fail(kWrongPassword);
  }
  set_disarmed();
  if (app) app->emit("guard-disarmed", Json(""));
  return success();
}

}  // namespace lidward
