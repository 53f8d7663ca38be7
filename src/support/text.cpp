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

std::string trim_ws(std::string_view text) {
  for (size_t n; (n = ws_prefix(text)) != 0;) text.remove_prefix(n);
  for (size_t n; (n = ws_suffix(text)) != 0;) text.remove_suffix(n);
  return std::string(text);
}


std::string local_time_text(const char* pattern) {
  static std::mutex* mu = new std::mutex;  // std::localtime shares one buffer
  std::time_t t = std::time(nullptr);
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
