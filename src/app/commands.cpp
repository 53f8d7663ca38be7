#include "app/commands.h"

#include <optional>
#include <string>
#include <vector>

#include "alarm/email.h"
#include "alarm/outbox.h"
#include "alarm/readiness.h"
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

// A guard armed with a password must not be undone from its own window: no settings changes and
// no way out but the disarm.
constexpr const char* kSettingsLocked = "布防中不能修改设置，请先撤防";
constexpr const char* kExitLocked = "布防中不能退出，请先撤防";
constexpr const char* kBadSmtpPort = "SMTP 端口必须是 1 到 65535 之间的整数";
constexpr const char* kOutboxLocked = "布防中不能清空待发邮件，请先撤防";

Reply get_config(const Invocation& inv) {
  GuardConfig copy;
  {
    auto lock = app_state(inv).lock();
    if (!lock) return Reply::failure(lock.error());
    copy = lock.value()->config;
  }
  // While armed with a password, it stays in the core: the page only learns that a disarm needs
  // one. ARMED is read first so an arming in between errs on the locked side.
  const bool armed = ARMED.load();
  const bool locked = armed_with_password();
  const bool password_set = armed ? locked : !copy.disarmPassword.empty();
  if (locked) copy.disarmPassword.clear();
  Json out = to_json(copy);
  out["passwordSet"] = password_set;
  return Reply::ok(std::move(out));
}

Reply save_guard_config(const Invocation& inv, const Platform& platform) {
  ArgReader args(inv.command, inv.args);
  std::optional<GuardConfig> config;
  bool lid_given = false;
  bool unplug_given = false;
  if (const Json* v = args.value("config")) {
    lid_given = v->is_object() && v->contains("alarmOnLidClose");
    unplug_given = v->is_object() && v->contains("alarmOnUnplug");
    Result<GuardConfig> c = guard_config_from_json(*v);
    if (!c) {
      args.reject("config", c.error());
    } else if (const std::vector<OutOfRange> outside = keep_page_ranges(*c); !outside.empty()) {
      // Judged as a file's numbers are: nothing the page offers lies outside its ranges. Refused,
      // not saved as the default: the page asked for something else.
      args.reject("config", outside.front().text);
    } else {
      config = std::move(c.value());
    }
  }
  if (!args.ok()) return args.rejection();
  if (armed_with_password()) return Reply::failure(kSettingsLocked);

  debug_log(std::string("save_guard_config called: alarm_sound=") + bool_text(config->alarmSound) +
            ", lock_windows=" + bool_text(config->lockWindows));
  auto lock = app_state(inv).lock();
  if (!lock) return Reply::failure(lock.error());
  // A page or a script from before the lid and power switches keeps what is stored for them.
  const GuardConfig& stored = lock.value()->config;
  if (!lid_given) config->alarmOnLidClose = stored.alarmOnLidClose;
  if (!unplug_given) config->alarmOnUnplug = stored.alarmOnUnplug;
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
  Json out = to_json(*c);
  // The page's names for the server fields, beside the file's.
  out["smtpHost"] = c->smtp_host;
  out["smtpPort"] = c->smtp_port;
  // Whoever holds the armed laptop must not read the mail account's code off the page; an empty
  // code in a later save keeps the stored one.
  out["smtpPassSet"] = !c->smtp_pass.empty();
  if (armed_with_password()) out["smtp_pass"] = "";
  return Reply::ok(std::move(out));
}

Reply save_smtp_config(const Invocation& inv) {
  ArgReader args(inv.command, inv.args);
  std::optional<std::string> user = args.text("smtpUser");
  std::optional<std::string> pass = args.text("smtpPass");
  std::optional<std::string> host = args.optional_text("smtpHost");
  if (!args.ok()) return args.rejection();
  std::optional<uint16_t> port;
  if (auto it = inv.args.find("smtpPort"); it != inv.args.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 65535) {
      return Reply::failure(kBadSmtpPort);
    }
    port = static_cast<uint16_t>(it->get<int64_t>());
  }
  if (armed_with_password()) return Reply::failure(kSettingsLocked);
  // The authorisation code never goes into the log.
  debug_log("save_smtp_config called: user=" + *user);
  return from(save_smtp_settings(*user, *pass, host, port));
}

// The slow commands (a camera probe of about a second, a mail server up to its limit) answer
// later, off the UI thread, from the settings as they were asked with.
Reply get_readiness(const Invocation& inv, const Platform& platform) {
  Result<GuardConfig> settings = settings_snapshot(app_state(inv));
  if (!settings) return Reply::failure(settings.error());
  return Reply::later([settings = std::move(*settings), platform] {
    return Reply::ok(check_readiness(settings, platform));
  });
}

Reply send_test_email(const Invocation& inv, const Platform& platform,
                      const guard::Options& options) {
  Result<GuardConfig> settings = settings_snapshot(app_state(inv));
  if (!settings) return Reply::failure(settings.error());
  std::string recipient = settings->emailAddress;
  if (recipient.empty()) return Reply::failure("未设置收件邮箱");
  return Reply::later([recipient = std::move(recipient), &runner = platform.processes,
                       limit = options.scripts.email] {
    Result<void> sent = lidward::send_test_email(recipient, runner, limit);
    if (!sent) return Reply::failure("测试邮件发送失败: " + sent.error());
    return Reply::ok("测试邮件已发送到 " + recipient);
  });
}

// The outbox commands, all answering its status.
Reply outbox_command(std::string_view name, const guard::Options& options) {
  Outbox* outbox = options.scripts.outbox.get();
  if (!outbox) return Reply::failure("待发邮件队列不可用");
  if (name == "retry_outbox") {
    return Reply::later([kept = options.scripts.outbox] { return Reply::ok(kept->retry_now()); });
  }
  if (name == "drop_outbox") {
    // Waiting mail is evidence: whoever sits at an armed machine must not throw it away.
    if (armed_with_password()) return Reply::failure(kOutboxLocked);
    return Reply::ok(outbox->drop_all());
  }
  return Reply::ok(outbox->status());
}

Reply close_window(const Invocation& inv) {
  if (armed_with_password()) return Reply::failure(kExitLocked);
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
  if (name == "get_readiness") return get_readiness(inv, platform);
  if (name == "send_test_email") return send_test_email(inv, platform, options);
  if (name == "get_outbox" || name == "retry_outbox" || name == "drop_outbox") {
    return outbox_command(name, options);
  }
  return Reply::unknown();
}

}  // namespace lidward
