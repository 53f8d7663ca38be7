#include "app/commands.h"

#include <optional>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "alarm/away_record.h"
#include "alarm/email.h"
#include "alarm/failure_text.h"
#include "alarm/photo.h"
#include "alarm/thumbnail.h"
#include "alarm/outbox.h"
#include "alarm/readiness.h"
#include "app/state.h"
#include "guard/armed.h"
#include "guard/arming.h"
#include "guard/tray_view.h"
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
constexpr const char* kAwayLocked = "布防中不能清除警报记录，请先撤防";
constexpr const char* kNoAwayPhoto = "这次警报没有照片";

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
  const GuardConfig& stored = lock.value()->config;
  // A newly typed folder the photos could not really go to is refused with the reason; one that
  // is stored already stays savable with the other settings (readiness says what is wrong).
  if (config->photoSavePath != stored.photoSavePath) {
    if (Result<std::string> folder = photo_folder(config->photoSavePath); !folder) {
      return Reply::failure(folder.error());
    }
  }
  // A page or a script from before the lid and power switches keeps what is stored for them.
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

// Each wrong password in the dialog costs a pause (guard::Options): guessing through the page is
// slow.
Reply disarm(const Invocation& inv, const Platform& platform, std::chrono::milliseconds pause) {
  ArgReader args(inv.command, inv.args);
  std::optional<std::string> password = args.optional_text("password");
  if (!args.ok()) return args.rejection();
  Result<void> done = disarm_guard(inv.app, password, platform);
  if (done || !password) return from(done);
  // Answered later, off the UI thread, so that the pause holds up no one but the guesser.
  return Reply::later([why = done.error(), pause] {
    std::this_thread::sleep_for(pause);
    return Reply::failure(why);
  });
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
    const Result<EmailScript> script = find_email_script();
    Result<void> sent = lidward::send_test_email(recipient, runner, limit);
    if (!sent) {
      const ExplainedFailure why = explain_failure(FailureOf::Email, sent.error());
      away::record_email(Json{{"step", "email"}, {"state", "failed"}, {"text", why.text},
                              {"detail", why.detail}},
                         recipient);
      return Reply::failure(with_detail(why));
    }
    std::string said = "测试邮件已发送到 " + recipient;
    away::record_email(Json{{"step", "email"}, {"state", "ok"}, {"text", said}}, recipient);
    if (script) said += "（使用" + email_script_described(*script) + "）";
    return Reply::ok(said);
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

// The away summary: what happened since the owner last looked, kept in the app data folder.
Reply away_command(const Invocation& inv, const Platform& platform) {
  const std::string_view name = inv.command;
  if (name == "get_away_summary") return Reply::ok(away::summary());
  if (name == "dismiss_away_summary") {
    // What happened is the owner's to see, not for whoever holds the armed laptop to erase.
    if (armed_with_password()) return Reply::failure(kAwayLocked);
    if (Result<void> done = away::dismiss(); !done) return Reply::failure(done.error());
    if (!ARMED.load()) show_guard_state(inv.app, GuardShown::Disarmed);
    return Reply::ok();
  }
  if (name == "open_photo_folder") {
    ArgReader args(inv.command, inv.args);
    std::optional<int64_t> id = args.optional_integer("id");
    if (!args.ok()) return args.rejection();
    std::string folder;
    if (id) {
      if (std::optional<std::string> photo = away::photo_of(static_cast<uint64_t>(*id))) {
        folder = from_path(to_path(*photo).parent_path());
      }
    }
    if (folder.empty()) {
      Result<GuardConfig> settings = settings_snapshot(app_state(inv));
      if (!settings) return Reply::failure(settings.error());
      Result<std::string> resolved = photo_folder(settings->photoSavePath);
      if (!resolved) return Reply::failure(resolved.error());
      folder = *resolved;
    }
    return from(platform.opener.open(folder));
  }
  // get_away_photo and open_away_photo: an alarm's photo, by its id in the record alone, so the
  // page names no file of its own choosing.
  ArgReader args(inv.command, inv.args);
  std::optional<int64_t> id = args.integer("id");
  if (!args.ok()) return args.rejection();
  std::optional<std::string> photo = id && *id > 0 ? away::photo_of(static_cast<uint64_t>(*id))
                                                   : std::nullopt;
  if (!photo) return Reply::failure(kNoAwayPhoto);
  if (name == "open_away_photo") {
    if (!path_exists(to_path(*photo))) return Reply::failure("照片文件不存在: " + *photo);
    return from(platform.opener.open(*photo));
  }
  return Reply::later([path = std::move(*photo)] {
    Result<std::string> url = photo_thumbnail_url(path);
    return url ? Reply::ok(std::move(*url)) : Reply::failure(url.error());
  });
}

// The desktop's folder chooser for the photo folder, from the folder in force.
Reply choose_folder(const Invocation& inv) {
  if (armed_with_password()) return Reply::failure(kSettingsLocked);
  ArgReader args(inv.command, inv.args);
  std::optional<std::string> start = args.optional_text("start");
  if (!args.ok()) return args.rejection();
  std::string from_folder;
  if (start) {
    if (Result<std::string> r = photo_folder(*start)) from_folder = *r;
  }
  return Reply::later([app = inv.app, from_folder = std::move(from_folder)] {
    Result<std::optional<std::string>> chosen = app->choose_folder("选择照片文件夹", from_folder);
    if (!chosen) return Reply::failure(chosen.error());
    return Reply::ok(*chosen ? Json(**chosen) : Json());
  });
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
  if (name == "disarm_guard") return disarm(inv, platform, options.wrong_password_pause);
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
  if (name == "get_away_summary" || name == "dismiss_away_summary" ||
      name == "get_away_photo" || name == "open_away_photo" || name == "open_photo_folder") {
    return away_command(inv, platform);
  }
  if (name == "choose_folder") return choose_folder(inv);
  return Reply::unknown();
}

}  // namespace lidward
