#include "settings/json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "support/text.h"

namespace lidward {

namespace {

// Takes fields out of a record object by the settings rules. The first failure wins; messages
// name the key and never echo a text value (some of them are secrets).
class FieldReader {
 public:
  explicit FieldReader(const Json& obj) : obj_(obj) {}

  void boolean(const char* key, bool& out, bool required) {
    const Json* v = find(key, required);
    if (!v) return;
    if (!v->is_boolean()) return wrong(key, "must be true or false", *v);
    out = v->get<bool>();
  }

  void text(const char* key, std::string& out, bool required) {
    const Json* v = find(key, required);
    if (!v) return;
    if (!v->is_string()) return wrong(key, "must be a string", *v);
    out = v->get<std::string>();
  }

  template <class U>
  void unsigned_int(const char* key, U& out, bool required) {
    const Json* v = find(key, required);
    if (!v) return;
    constexpr uint64_t kMax = std::numeric_limits<U>::max();
    const std::string want = "must be an unsigned integer from 0 to " + std::to_string(kMax);
    if (v->is_number_unsigned()) {
      const uint64_t n = v->get<uint64_t>();
      if (n > kMax) return fail_with(quoted(key) + " " + want + ", found " + std::to_string(n));
      out = static_cast<U>(n);
    } else if (v->is_number_integer()) {
      const int64_t n = v->get<int64_t>();
      if (n < 0 || static_cast<uint64_t>(n) > kMax) {
        return fail_with(quoted(key) + " " + want + ", found " + std::to_string(n));
      }
      out = static_cast<U>(n);  // "-0", or a value built in code rather than parsed
    } else if (v->is_number_float()) {
      return fail_with(quoted(key) + " " + want + ", found " + v->dump());
    } else {
      return wrong(key, want, *v);
    }
  }

  const std::string& error() const { return error_; }

 private:
  static std::string quoted(const char* key) { return "\"" + std::string(key) + "\""; }

  const Json* find(const char* key, bool required) {
    if (!error_.empty()) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      if (required) error_ = "missing key " + quoted(key);
      return nullptr;
    }
    return &*it;
  }
  void wrong(const char* key, const std::string& want, const Json& v) {
    fail_with(quoted(key) + " " + want + ", found " + json_type_name(v));
  }
  void fail_with(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

  const Json& obj_;
  std::string error_;
};

}  // namespace

Result<GuardConfig> guard_config_from_json(const Json& v) {
  if (!v.is_object()) return fail("the guard settings must be a JSON object, found " + json_type_name(v));
  GuardConfig c = GuardConfig::defaults();
  FieldReader r(v);
  r.boolean("autoActivate", c.autoActivate, true);
  r.boolean("photoSaveLocal", c.photoSaveLocal, true);
  r.text("photoSavePath", c.photoSavePath, false);
  r.boolean("photoSendEmail", c.photoSendEmail, true);
  r.text("emailAddress", c.emailAddress, true);
  r.unsigned_int("sensitivity", c.sensitivity, true);
  r.boolean("alarmSound", c.alarmSound, true);
  r.boolean("lockWindows", c.lockWindows, true);
  r.text("disarmPassword", c.disarmPassword, false);
  r.unsigned_int("disarmMode", c.disarmMode, false);
  r.unsigned_int("pwWindowSecs", c.pwWindowSecs, false);
  r.boolean("alarmOnLidClose", c.alarmOnLidClose, false);
  r.boolean("alarmOnUnplug", c.alarmOnUnplug, false);
  if (!r.error().empty()) return fail(r.error());
  return c;
}

Result<SmtpConfig> smtp_config_from_json(const Json& v) {
  if (!v.is_object()) return fail("the sender settings must be a JSON object, found " + json_type_name(v));
  SmtpConfig c = SmtpConfig::defaults();
  FieldReader r(v);
  r.text("smtp_user", c.smtp_user, true);
  r.text("smtp_pass", c.smtp_pass, true);
  r.text("smtp_host", c.smtp_host, false);
  r.unsigned_int("smtp_port", c.smtp_port, false);
  if (!r.error().empty()) return fail(r.error());
  return c;
}

Json to_json(const GuardConfig& c) {
  Json j = Json::object();
  j["autoActivate"] = c.autoActivate;
  j["photoSaveLocal"] = c.photoSaveLocal;
  j["photoSavePath"] = c.photoSavePath;
  j["photoSendEmail"] = c.photoSendEmail;
  j["emailAddress"] = c.emailAddress;
  j["sensitivity"] = c.sensitivity;
  j["alarmSound"] = c.alarmSound;
  j["lockWindows"] = c.lockWindows;
  j["disarmPassword"] = c.disarmPassword;
  j["disarmMode"] = c.disarmMode;
  j["pwWindowSecs"] = c.pwWindowSecs;
  j["alarmOnLidClose"] = c.alarmOnLidClose;
  j["alarmOnUnplug"] = c.alarmOnUnplug;
  return j;
}

Json to_json(const SmtpConfig& c) {
  Json j = Json::object();
  j["smtp_user"] = c.smtp_user;
  j["smtp_pass"] = c.smtp_pass;
  j["smtp_host"] = c.smtp_host;
  j["smtp_port"] = c.smtp_port;
  return j;
}

std::string settings_text(const Json& record) {
  // dump escapes only '"', '\' and control characters (short forms where JSON has them, else
  // \u00XX); "/" and non-ASCII stay as they are. Invalid UTF-8 cannot come from the reader;
  // anything else is replaced rather than thrown on.
  return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lidward
