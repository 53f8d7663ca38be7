#pragma once
// The settings records to and from JSON, and the settings writer.
#include <string>

#include "settings/config.h"
#include "support/json.h"
#include "support/result.h"

namespace lidward {

// Record conversions under the settings rules (required keys, types, widths; unknown keys
// ignored). disarmPassword is taken as it stands (protected or not).
Result<GuardConfig> guard_config_from_json(const Json& v);
Result<SmtpConfig> smtp_config_from_json(const Json& v);

// Compact JSON for the page (plain password), keys in record order.
Json to_json(const GuardConfig& c);
Json to_json(const SmtpConfig& c);

// The written form: two-space indent, record order, no line feed after the closing brace, only
// the escapes JSON requires, non-ASCII as UTF-8.
std::string settings_text(const Json& record);

}  // namespace lidward
