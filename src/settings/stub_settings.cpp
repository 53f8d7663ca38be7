// Placeholder until the settings module lands.
#include "settings/json.h"
#include "settings/store.h"
#include "support/paths.h"
#include "platform/profile.h"

namespace lidward {
GuardConfig GuardConfig::defaults() {
  GuardConfig c;
  c.photoSavePath = profile::default_photo_folder();
  return c;
}
SmtpConfig SmtpConfig::defaults() {
  SmtpConfig c;
  c.smtp_host = kDefaultSmtpHost;
  return c;
}
std::filesystem::path config_path() { return app_data_file("config.json"); }
std::filesystem::path smtp_config_path() { return app_data_file("smtp_config.json"); }
Result<GuardConfig> load_config(SecretStore&) { return GuardConfig::defaults(); }
GuardConfig load_config_or_defaults(SecretStore& s) { return load_config(s).value_or(GuardConfig::defaults()); }
Result<SmtpConfig> load_smtp_config() { return SmtpConfig::defaults(); }
Result<void> write_guard_config(const GuardConfig&, SecretStore&) { return fail("not implemented"); }
Result<void> save_smtp_settings(const std::string&, const std::string&) { return fail("not implemented"); }
Json to_json(const GuardConfig&) { return Json::object(); }
Json to_json(const SmtpConfig&) { return Json::object(); }
}  // namespace lidward
