#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/secret_store.h"
#include "settings/config.h"
#include "support/result.h"

namespace lidward {

std::filesystem::path config_path();       // app data folder / "config.json"
std::filesystem::path smtp_config_path();  // app data folder / "smtp_config.json"

// Absent file: the default record (success, nothing created). Unreadable or invalid: the
// failure text. A protected disarmPassword is turned back into text; one that cannot be is a
// failure.
Result<GuardConfig> load_config(SecretStore& secrets);
Result<SmtpConfig> load_smtp_config();

// load_config, or the default record on any failure (what every guard-path caller wants).
GuardConfig load_config_or_defaults(SecretStore& secrets);

// Writes config.json atomically, disarmPassword in its protected form.
Result<void> write_guard_config(const GuardConfig& c, SecretStore& secrets);

// Merges non-empty user/code into the stored (or default) record, with the server and port when
// given (an empty server: the default one), and rewrites smtp_config.json (owner-only on POSIX).
Result<void> save_smtp_settings(const std::string& user, const std::string& pass,
                                const std::optional<std::string>& host = std::nullopt,
                                std::optional<uint16_t> port = std::nullopt);

// The protected form of a secret in config.json: kSecretPrefix + Base64(sealed bytes).
inline constexpr const char* kSecretPrefix = "lwsec1:";
Result<std::string> protect_secret(const std::string& plain, SecretStore& secrets);
Result<std::string> unprotect_secret(const std::string& stored, SecretStore& secrets);

}  // namespace lidward
