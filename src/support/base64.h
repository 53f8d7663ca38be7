#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.h"

namespace lidward {

// RFC 4648 standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// Appends the encoding to out (lets callers build a prefix and the payload in one buffer).
void base64_append(std::string& out, std::string_view bytes);
// Strict decoder for our own stored forms: padded, no white space, nothing else. The error text
// never repeats the input (it may be a secret).
Result<std::string> base64_decode(std::string_view text);

// "data:" + MIME + ";base64," + Base64 of the bytes. The MIME type is "image/jpeg" when the path
// text ends with ".jpg" exactly (lower case), else "image/bmp".
std::string photo_data_url(std::string_view path_text, std::string_view bytes);

}  // namespace lidward
