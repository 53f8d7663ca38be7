#include "settings/store.h"

#include <string_view>

#include "settings/json.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {

// Steps 2 to 4 of loading, shared by both files: absent means the defaults; otherwise the
// file must be readable, UTF-8 and a valid record.
template <class Record, class Convert>
Result<Record> load_record(const std::filesystem::path& path, Convert convert) {
  if (!path_exists(path)) return Record::defaults();
  Result<std::string> text = read_file(path);
  if (!text) return fail(text.error());
  Result<Json> json = parse_strict_json(*text);
  if (!json) return fail(json.error());
  return convert(*json);
}

}  // namespace

std::filesystem::path config_path() { return app_data_file("config.json"); }
std::filesystem::path smtp_config_path() { return app_data_file("smtp_config.json"); }

Result<std::string> protect_secret(const std::string& plain, SecretStore& secrets) {
  if (plain.empty()) return std::string();
  Result<std::string> sealed = secrets.seal(plain);
  if (!sealed) return fail(sealed.error());
  std::string out = kSecretPrefix;
  base64_append(out, *sealed);
  return out;
}

Result<std::string> unprotect_secret(const std::string& stored, SecretStore& secrets) {
  const std::string_view prefix = kSecretPrefix;
  if (!std::string_view(stored).starts_with(prefix)) return stored;
  Result<std::string> sealed = base64_decode(std::string_view(stored).substr(prefix.size()));
  if (!sealed) return fail("the protected value is not valid Base64");
  Result<std::string> plain = secrets.unseal(*sealed);
  if (!plain) return fail(plain.error());
  // Everything downstream (the page, JSON answers) needs text.
  if (!utf8_valid(*plain)) return fail("the decrypted value is not UTF-8 text");
  return plain;
}

Result<GuardConfig> load_config(SecretStore& secrets) {
  Result<GuardConfig> c = load_record<GuardConfig>(config_path(), guard_config_from_json);
  if (!c) return c;
  Result<std::string> password = unprotect_secret(c->disarmPassword, secrets);
  if (!password) return fail("disarmPassword cannot be decrypted: " + password.error());
  c->disarmPassword = std::move(*password);
  // Judged as the page judges what it offers: a hand-edited number must not make a guard that
  // never or always alarms.
  for (const OutOfRange& o : keep_page_ranges(*c)) {
    debug_log("config.json: " + o.text + "; the default " + o.fallback + " applies");
  }
  return c;
}

Result<SmtpConfig> load_smtp_config() {
  return load_record<SmtpConfig>(smtp_config_path(), smtp_config_from_json);
}

GuardConfig load_config_or_defaults(SecretStore& secrets) {
  Result<GuardConfig> c = load_config(secrets);
  return c ? std::move(*c) : GuardConfig::defaults();
}

Result<void> write_guard_config(const GuardConfig& c, SecretStore& secrets) {
  const std::filesystem::path path = config_path();
  if (Result<void> dirs = make_app_data_dir(); !dirs) return dirs;
  // Sealing comes before any write: on failure the old file stays and nothing goes out in clear.
  Result<std::string> password = protect_secret(c.disarmPassword, secrets);
  if (!password) return fail("disarmPassword cannot be protected: " + password.error());
  GuardConfig stored = c;
  stored.disarmPassword = std::move(*password);
  return write_file_atomic(path, settings_text(to_json(stored)));
}

Result<void> save_smtp_settings(const std::string& user, const std::string& pass,
                                const std::optional<std::string>& host,
                                std::optional<uint16_t> port) {
  SmtpConfig c = load_smtp_config().value_or(SmtpConfig::defaults());
  if (!user.empty()) c.smtp_user = user;
  if (!pass.empty()) c.smtp_pass = pass;
  if (host) {
    const std::string h = trim_ws(*host);
    c.smtp_host = h.empty() ? std::string(kDefaultSmtpHost) : h;
  }
  if (port) c.smtp_port = *port;
  const std::filesystem::path path = smtp_config_path();
  if (Result<void> dirs = make_app_data_dir(); !dirs) return dirs;
  // Plain JSON (the e-mail script reads it), so at least only its owner may.
  return write_file_atomic(path, settings_text(to_json(c)), /*owner_only=*/true);
}

}  // namespace lidward
