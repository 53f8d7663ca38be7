#pragma once
// The strict settings reader and the settings writer.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/config.h"
#include "support/result.h"

namespace lidward {

using Json = nlohmann::ordered_json;

// Exactly one JSON value (an object for settings) with optional surrounding white space; a key
// given twice, a leading byte-order mark, invalid UTF-8 or trailing text is an error. Error
// texts name the line and column.
Result<Json> parse_strict_json(std::string_view text);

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
