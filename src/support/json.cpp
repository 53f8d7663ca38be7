#include "support/json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/text.h"

namespace lidward {

namespace {

// Deeper nesting than any settings text needs; the cap keeps every later walk over the value
// (dump, destroy, copies) far from the stack's limits.
constexpr size_t kMaxDepth = 128;

// "line L, column C" of a byte offset: lines end at a line feed, columns count characters.
std::string position_text(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = 1;
  for (size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string parse_error_at(std::string_view text, size_t offset, std::string_view what) {
  return "parse error at " + position_text(text, offset) + ": " + std::string(what);
}

// Where the parser stopped on purpose: the offset of the n-th object key (0-based, in text
// order), or of the first bracket that opens a level deeper than kMaxDepth. The text up to that
// point has already passed the parser, so a plain structural scan suffices.
size_t locate(std::string_view text, std::optional<size_t> key_index) {
  std::vector<char> stack;
  bool expect_key = false;
  size_t keys = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (expect_key) {
        if (key_index && keys == *key_index) return i;
        ++keys;
        expect_key = false;
      }
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '{' || c == '[') {
      stack.push_back(c);
      if (!key_index && stack.size() > kMaxDepth) return i;
      expect_key = c == '{';
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
      expect_key = false;
    } else if (c == ',') {
      expect_key = !stack.empty() && stack.back() == '{';
    }
  }
  return text.size();
}

// Builds the value like nlohmann's own DOM parser, and stops at a repeated key or at nesting
// beyond kMaxDepth (its own parser accepts both).
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  enum class Stop { none, duplicate_key, too_deep, syntax };

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(string_t& k) {
    if (!levels_.back().keys.insert(k).second) {
      stop = Stop::duplicate_key;
      duplicate = k;
      return false;
    }
    ++keys_seen;
    levels_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    stop = Stop::syntax;
    error_position = position;
    error_what = e.what();
    return false;
  }

  Json take_root() { return std::move(root_); }

  Stop stop = Stop::none;
  std::string duplicate;
  size_t keys_seen = 0;
  size_t error_position = 0;
  std::string error_what;

 private:
  struct Level {
    Json value;
    std::string key;
    std::unordered_set<std::string> keys;
  };

  bool add(Json v) {
    if (levels_.empty()) {
      root_ = std::move(v);
    } else if (Level& top = levels_.back(); top.value.is_object()) {
      top.value[std::move(top.key)] = std::move(v);
      top.key.clear();
    } else {
      top.value.push_back(std::move(v));
    }
    return true;
  }
  bool open(Json container) {
    if (levels_.size() >= kMaxDepth) {
      stop = Stop::too_deep;
      return false;
    }
    levels_.push_back(Level{std::move(container), {}, {}});
    return true;
  }
  bool close() {
    Json v = std::move(levels_.back().value);
    levels_.pop_back();
    return add(std::move(v));
  }

  std::vector<Level> levels_;
  Json root_;
};

// nlohmann's text without its "[json.exception...]" tag, its own position (recomputed in
// characters) and the echo of the text it read (which may be part of a secret).
std::string reader_detail(std::string what) {
  if (what.starts_with("[json.exception.")) {
    if (const size_t end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  }
  if (what.starts_with("parse error")) {
    if (const size_t colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
  }
  constexpr std::string_view kEcho = "; last read: '";
  if (const size_t echo = what.find(kEcho); echo != std::string::npos) {
    constexpr std::string_view kExpected = "'; expected ";
    const size_t expected = what.rfind(kExpected);
    if (expected != std::string::npos && expected >= echo + kEcho.size() - 1) {
      what.erase(echo, expected + 1 - echo);
    } else {
      what.erase(echo);
    }
  }
  return utf8_lossy(what);
}

}  // namespace

std::string json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::binary:
      return "binary data";
    default:
      return "a number";
  }
}

Result<Json> parse_strict_json(std::string_view text) {
  // nlohmann skips a byte-order mark by itself; this format rejects it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(parse_error_at(text, 0, "a byte-order mark is not allowed before the JSON text"));
  }
  if (auto bad = first_invalid_utf8(text)) return fail(parse_error_at(text, *bad, "invalid UTF-8"));
  // nlohmann takes a NUL byte for the end of the input and would ignore whatever follows it.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(parse_error_at(text, nul, "a NUL character is not allowed in JSON text"));
  }

  StrictSax sax;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return fail(parse_error_at(text, text.size(), reader_detail(e.what())));
  }
  if (ok) return sax.take_root();
  switch (sax.stop) {
    case StrictSax::Stop::duplicate_key:
      return fail(parse_error_at(text, locate(text, sax.keys_seen),
                                 "duplicate key \"" + utf8_lossy(sax.duplicate) + "\""));
    case StrictSax::Stop::too_deep:
      return fail(parse_error_at(text, locate(text, std::nullopt),
                                 "nested deeper than " + std::to_string(kMaxDepth) + " levels"));
    default: {
      // The parser's position counts the offending character as read.
      const size_t offset = sax.error_position > 0 ? sax.error_position - 1 : 0;
      return fail(parse_error_at(text, offset, reader_detail(sax.error_what)));
    }
  }
}

}  // namespace lidward
