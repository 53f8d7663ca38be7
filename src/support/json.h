#pragma once
// The strict JSON reader: settings files, page messages and driver lines all go through it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace lidward {

using Json = nlohmann::ordered_json;

// Exactly one JSON value with optional surrounding white space; a key given twice, a leading
// byte-order mark, invalid UTF-8, a NUL or trailing text is an error. Error texts name the line
// and column and never echo the text read.
Result<Json> parse_strict_json(std::string_view text);

// "null", "a boolean", "a number", "a string", "an array", "an object", "binary data".
std::string json_type_name(const Json& v);

}  // namespace lidward
