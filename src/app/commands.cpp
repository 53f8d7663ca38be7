#include "app/commands.h"

#include <optional>
#include <string>

#include "app/state.h"
#include "guard/armed.h"
#include "guard/arming.h"
#include "settings/json.h"
#include "settings/store.h"
#include "shell/args.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"

namespace lidward {

using shell::ArgReader;
using shell::Invocation;
using shell::Reply;

namespace {

SharedAppState& app_state(const Invocation& inv) { return inv.app->state().get<SharedAppState>(); }

Reply from(const Result<void>& r) { return r ? Reply::ok() : Reply::failure(r.error()); }

const char* bool_text(bool b) { return b ? "true" : "false"; }

Reply get_config(const Invocation& inv) {
  GuardConfig copy;
  {
    auto lock = app_state(inv).lock();
    if (!lock) return Reply::failure(lock.error());
    copy = lock.value()->config;
  }
  return Reply::ok(to_json(copy));
}

Reply save_guard_config(const Invocation& inv, const Platform& platform) {
  ArgReader args(inv.command, inv.args);
  std::optional<GuardConfig> config;
  if (const Json* v = args.value("config")) {
    Result<GuardConfig> c = guard_config_from_json(*v);
    if (c) {
      config = std::move(c.value());
    } else {
      args.reject("config", c.error());
    }
  }
  if (!args.ok()) return args.rejection();

  debug_log(std::string("save_guard_config called: alarm_sound=") + bool_text(config->alarmSound) +
            ", lock_windows=" + bool_text(config->lockWindows));
  auto lock = app_state(inv).lock();
  if (!lock) return Reply::failure(lock.error());
  // The lock is held across the write so two saves can never cross on the way to the file.
  lock.value()->config = *config;
  return from(write_guard_config(*config, platform.secrets));
}

Reply arm(const Invocation& inv, const Platform& platform, const guard::Options& options) {
  Result<GuardConfig> settings = settings_snapshot(app_state(inv));
  if (!settings) return Reply::failure(settings.error());
  return from(arm_guard(inv.app, *settings, platform, options));
}

Reply disarm(const Invocation& inv, const Platform& platform) {
  ArgReader args(inv.command, inv.args);
  std::optional<std::string> password = args.optional_text("password");
  if (!args.ok()) return args.rejection();
  return from(disarm_guard(inv.app, password, platform));
}

Reply get_armed_status() {
  debug_log("get_armed_status called");
  return Reply::ok(ARMED.load());
}

Reply show_photo(const Invocation& inv) {
  ArgReader args(inv.command, inv.args);
  std::optional<std::string> path = args.text("path");
  if (!args.ok()) return args.rejection();
  const auto p = to_path(*path);
  if (!path_exists(p)) return Reply::failure("照片文件不存在: " + *path);
  Result<std::string> bytes = read_file(p);
  if (!bytes) return Reply::failure(bytes.error());
  // The page may ask for any path: only what our photos are made of goes back to it.
  if (!bytes->starts_with("BM") && !bytes->starts_with("\xFF\xD8\xFF")) {
    return Reply::failure("不是照片文件 (BMP 或 JPEG): " + *path);
  }
  return Reply::ok(photo_data_url(*path, *bytes));
}

Reply get_smtp_config() {
  Result<SmtpConfig> c = load_smtp_config();
  if (!c) return Reply::failure(c.error());
  return Reply::ok(to_json(*c));
}

Reply save_smtp_config(const Invocation& inv) {
  ArgReader args(inv.command, inv.args);
  std::optional<std::string> user = args.text("smtpUser");
  std::optional<std::string> pass = args.text("smtpPass");
  if (!args.ok()) return args.rejection();
  // The authorisation code never goes into the log.
  debug_log("save_smtp_config called: user=" + *user);
  return from(save_smtp_settings(*user, *pass));
}

Reply close_window(const Invocation& inv) {
  set_disarmed();
  inv.app->exit(0);
  return Reply::ok();  // the page may never see it: the process ends first
}

Reply open_file(const Invocation& inv, const Platform& platform) {
  ArgReader args(inv.command, inv.args);
  std::optional<std::string> path = args.text("path");
  if (!args.ok()) return args.rejection();
  return from(platform.opener.open(*path));
}

}  // namespace

shell::Reply handle_command(const Invocation& inv, const Platform& platform,
                            const guard::Options& options) {
  const std::string_view name = inv.command;
  if (name == "get_config") return get_config(inv);
  if (name == "save_guard_config") return save_guard_config(inv, platform);
  if (name == "arm_guard") return arm(inv, platform, options);
  if (name == "disarm_guard") return disarm(inv, platform);
  if (name == "get_armed_status") return get_armed_status();
  if (name == "show_photo") return show_photo(inv);
  if (name == "get_smtp_config") return get_smtp_config();
  if (name == "save_smtp_config") return save_smtp_config(inv);
  if (name == "close_window") return close_window(inv);
  if (name == "open_file") return open_file(inv, platform);
  return Reply::unknown();
}

}  // namespace lidward
