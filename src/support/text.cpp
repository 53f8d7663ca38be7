#include "support/text.h"

#include <ctime>
#include <mutex>

namespace lidward {

namespace {

// Length of a valid UTF-8 sequence starting at s[i], or the length of the maximal invalid
// prefix (as a negative number) that one U+FFFD replaces.
int utf8_seq(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + static_cast<size_t>(k) >= s.size()) return -k;
    unsigned char cc = b(i + static_cast<size_t>(k));
    if (k == 1 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) return -k;
  }
  return need + 1;
}

// The code point of the valid n-byte sequence at s[i].
char32_t utf8_decode(std::string_view s, size_t i, int n) {
  const auto b = [&](int k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + static_cast<size_t>(k)]));
  };
  if (n == 1) return b(0);
  char32_t c = b(0) & (0x7Fu >> n);
  for (int k = 1; k < n; ++k) c = (c << 6) | (b(k) & 0x3Fu);
  return c;
}

void utf8_append(std::string& out, char32_t c) {
  const auto put = [&](char32_t v) { out += static_cast<char>(v); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

// Unicode White_Space code points, as UTF-8, beyond ASCII.
constexpr std::string_view kWide[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_ws(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t ws_prefix(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_ws(s[0])) return 1;
  for (auto w : kWide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

size_t ws_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_ws(s.back())) return 1;
  for (auto w : kWide)
    if (s.ends_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_seq(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::optional<size_t> first_invalid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_seq(bytes, i);
    if (n <= 0) return i;
    i += static_cast<size_t>(n);
  }
  return std::nullopt;
}

bool utf8_valid(std::string_view bytes) { return !first_invalid_utf8(bytes); }

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int n = utf8_seq(bytes, i);
    if (n <= 0) {
      out += u'\uFFFD';
      i += static_cast<size_t>(-n);
      continue;
    }
    const char32_t c = utf8_decode(bytes, i, n);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    i += static_cast<size_t>(n);
  }
  return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return fail("unpaired surrogate at UTF-16 offset " + std::to_string(i));
    }
    utf8_append(out, c);
  }
  return out;
}

std::string trim_ws(std::string_view text) {
  for (size_t n; (n = ws_prefix(text)) != 0;) text.remove_prefix(n);
  for (size_t n; (n = ws_suffix(text)) != 0;) text.remove_suffix(n);
  return std::string(text);
}

std::string local_time_text(const char* pattern) {
  return local_time_text(pattern, std::chrono::system_clock::now());
}

std::string local_time_text(const char* pattern, std::chrono::system_clock::time_point at) {
  static std::mutex* mu = new std::mutex;  // std::localtime shares one buffer
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  char buf[64];
  size_t n;
  {
    std::lock_guard lock(*mu);
    const std::tm* tm = std::localtime(&t);
    n = tm ? std::strftime(buf, sizeof buf, pattern, tm) : 0;
  }
  return std::string(buf, n);
}

}  // namespace lidward
