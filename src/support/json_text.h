#pragma once
// JSON text for a web view's script, exactly as Json::dump(-1, ' ', false,
// error_handler_t::replace) writes it, but with strings that need no escape copied whole: the
// library's writer goes byte by byte, about 100 ms for a photo's 8 MB data URL.
#include <string>

#include "support/json.h"

namespace lidward {

// Appends the text of `v` to `out`.
void append_json_text(std::string& out, const Json& v);
std::string json_text(const Json& v);

}  // namespace lidward
