#include "support/json_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lidward {

namespace {

std::string library_text(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(code, sizeof code);
    }
  }
}

// Whether any of the 8 bytes of `w` is a control character, '"', '\\' or beyond ASCII, in a few
// word operations for all eight.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;
constexpr bool has_zero_byte(uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }
constexpr bool word_is_special(uint64_t w) {
  return (w & kHighs) != 0 ||                    // beyond ASCII
         ((w - 0x20 * kOnes) & kHighs) != 0 ||   // below 0x20 (the bytes are ASCII here)
         has_zero_byte(w ^ ('"' * kOnes)) || has_zero_byte(w ^ ('\\' * kOnes));
}

bool block_is_special(const char* p, std::size_t n) {
  std::size_t i = 0;
  uint64_t any = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= static_cast<uint64_t>(word_is_special(w));
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    any |= static_cast<uint64_t>(c < 0x20 || c == '"' || c == '\\' || c >= 0x80);
  }
  return any != 0;
}

void append_string(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out.push_back('"');
  // A block at a time: a block with nothing to escape (all of a data URL) is copied whole.
  constexpr std::size_t kBlock = 1024;
  for (std::size_t at = 0; at < s.size(); at += kBlock) {
    const std::size_t end = std::min(s.size(), at + kBlock);
    if (!block_is_special(s.data() + at, end - at)) {
      out.append(s.data() + at, end - at);
      continue;
    }
    for (std::size_t i = at; i < end; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        // Beyond ASCII the library decides (its UTF-8 check and what replaces an invalid byte).
        out.resize(start);
        out += library_text(Json(std::string(s)));
        return;
      }
      if (c < 0x20 || c == '"' || c == '\\') {
        append_escaped(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
  }
  out.push_back('"');
}

// Room for the long strings, so the text is not moved as it grows.
std::size_t estimate(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case Json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, item] : v.items()) n += key.size() + 4 + estimate(item);
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : v) n += 1 + estimate(item);
      return n;
    }
    default: return 8;
  }
}

void append_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_value(out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item);
      }
      out.push_back(']');
      return;
    }
    default: out += library_text(v); return;  // numbers, booleans, null, binary
  }
}

}  // namespace

void append_json_text(std::string& out, const Json& v) {
  // A little more, for what the caller closes the text with.
  constexpr std::size_t kSlack = 64;
  out.reserve(out.size() + estimate(v) + kSlack);
  append_value(out, v);
}

std::string json_text(const Json& v) {
  std::string out;
  append_json_text(out, v);
  return out;
}

}  // namespace lidward
