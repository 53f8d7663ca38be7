#include "guard/arming.h"

#include "alarm/photo.h"
#include "alarm/readiness.h"
#include "guard/monitor.h"
#include "guard/tray_view.h"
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
  // Armed and quiet, the guard keeps no screen's worth of memory: the alarm's grab takes it again,
  // about 5 ms more (bench_compare_helpers' BM_CaptureScreenAfterRelease).
  platform.screen.release();
  if (!shot) {
    debug_log("capture_screen failed: " + shot.error());
    if (platform.screen.arming_needs_capture()) return fail(shot.error());
    // No decoy this time: an earlier arming's would show a desktop that is not there now.
    remove_path(app_data_file("decoy_screenshot.bmp"));
  } else {
    debug_log("screenshot captured, " + std::to_string(shot->size()) + " bytes");
    // The folder is not created here: the first log line has created it when it could.
    if (Result<void> w = write_private_file(app_data_file("decoy_screenshot.bmp"), *shot); !w) {
      return fail(w.error());
    }
  }

  // What would keep an alarm from reaching the owner is said now, not found out at the alarm;
  // it does not stop the arming, nor hold up the tray or the window that armed.
  Json readiness = check_readiness(settings, platform, CameraAnswer::Last);
  // The monitor holds the keyboard from now on; a grab that another program keeps is worth
  // knowing before walking away, since the blind-typed password would reach that program.
  if (app) {
    if (Result<void> held = app->hold_keyboard(true); !held) {
      readiness["items"].push_back(Json{{"id", "keyboard"},
                                        {"state", "warning"},
                                        {"text", "另一个程序占用着键盘，盲打的密码可能被它收到"},
                                        {"detail", held.error()}});
      readiness["ok"] = false;
    }
  }
  for (const auto& item : readiness["items"]) {
    if (item["state"] == "warning") {
      debug_log("readiness: " + item["id"].get<std::string>() + ": " +
                item["text"].get<std::string>());
    }
  }

  const uint64_t generation = set_armed(settings.disarmPassword);
  // A guard killed or stopped from now on still leaves the session locked.
  keep_watch(platform.workstation);
  debug_log("emitting guard-armed");
  if (app) {
    app->emit("guard-armed", Json{{"armed", true}, {"readiness", std::move(readiness)}});
    show_guard_state(app, GuardShown::Armed, generation);
    if (auto w = app->window("main")) w->hide();
  }

  guard::MonitorParams params;
  params.app = app;
  params.password = settings.disarmPassword;
  params.disarm_mode = static_cast<guard::DisarmMode>(settings.disarmMode);
  params.pw_window_secs = settings.pwWindowSecs;
  params.threshold = guard::movement_threshold(settings.sensitivity);
  params.generation = generation;
  params.power = {settings.alarmOnLidClose, settings.alarmOnUnplug};
  guard::start_monitor(std::move(params), platform, options);
  return success();
}

Result<void> disarm_guard(const shell::AppHandle& app, const std::optional<std::string>& password,
                          const Platform& platform) {
  // While armed only the arming's password counts; the file is read only when there is nothing
  // to disarm.
  std::optional<std::string> when_idle;
  if (!ARMED.load()) when_idle = load_config_or_defaults(platform.secrets).disarmPassword;
  const DisarmAnswer answer = disarm_if_matching(password, when_idle, platform.clock.now());
  if (answer.check == DisarmCheck::Wrong) return fail(kWrongPassword);
  if (answer.check == DisarmCheck::TooSoon) {
    return fail(wait_before_trying(answer.wait.count()));
  }
  if (app) {
    app->emit("guard-disarmed", Json(""));
    show_guard_state(app, GuardShown::Disarmed);
  }
  return success();
}

}  // namespace lidward
