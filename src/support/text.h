#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace lidward {

// Decodes bytes as UTF-8, replacing invalid sequences by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool utf8_valid(std::string_view bytes);
// Offset of the first byte that does not start or continue a valid UTF-8 sequence, if any.
std::optional<size_t> first_invalid_utf8(std::string_view bytes);
// UTF-8 to UTF-16 by the same rule: each invalid sequence becomes one U+FFFD, as utf8_lossy has it.
std::u16string utf8_to_utf16(std::string_view bytes);
// UTF-16 to UTF-8. An unpaired surrogate, which no valid UTF-8 can carry either, fails it.
Result<std::string> utf16_to_utf8(std::u16string_view text);
// Removes white space at both ends (ASCII and Unicode white space as Rust/Unicode define it).
std::string trim_ws(std::string_view text);

// Local wall-clock time formatted with strftime-style patterns ("%H:%M:%S", "%Y%m%d_%H%M%S",
// "%Y-%m-%d %H:%M:%S").
std::string local_time_text(const char* pattern);
// The same for another moment than now.
std::string local_time_text(const char* pattern, std::chrono::system_clock::time_point at);

}  // namespace lidward
