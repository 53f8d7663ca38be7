#pragma once
// An independent reading of the settings rules, used to judge the real reader: which texts are
// one acceptable JSON object, and which objects are acceptable records (with what values).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/config.h"

namespace fuzz {

using Json = nlohmann::ordered_json;

// Finds a key given twice in any object, at any depth; also measures the nesting depth.
class DuplicateKeyScan : public nlohmann::json_sax<Json> {
 public:
  bool duplicate = false;
  size_t max_depth = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return push(true); }
  bool key(string_t& k) override {
    if (!scopes_.back().second.insert(k).second) duplicate = true;
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override { return push(false); }
  bool end_array() override { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool push(bool object) {
    scopes_.emplace_back(object, std::set<std::string>{});
    max_depth = std::max(max_depth, scopes_.size());
    return true;
  }
  bool pop() {
    scopes_.pop_back();
    return true;
  }
  std::vector<std::pair<bool, std::set<std::string>>> scopes_;
};

struct TextVerdict {
  bool acceptable = false;
  size_t depth = 0;
  Json value;  // when acceptable
};

// One JSON value, RFC 8259, no byte-order mark, no key twice, nothing but white space after it.
inline TextVerdict judge_text(std::string_view text) {
  TextVerdict v;
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return v;  // the library would skip it; the settings rules do not
  }
  // The library stops at a NUL byte as at the end of a C string; in JSON text it is never valid.
  if (text.find('\0') != std::string_view::npos) return v;
  DuplicateKeyScan scan;
  if (!Json::sax_parse(text.begin(), text.end(), &scan)) return v;
  v.depth = scan.max_depth;
  if (scan.duplicate) return v;
  v.value = Json::parse(text.begin(), text.end(), nullptr, false);
  v.acceptable = !v.value.is_discarded();
  return v;
}

enum class Kind { Bool, Text, U8, U16, U32 };

struct Field {
  const char* key;
  Kind kind;
  bool required;
};

inline const std::vector<Field>& guard_fields() {
  static const std::vector<Field> f = {
      {"autoActivate", Kind::Bool, true},   {"photoSaveLocal", Kind::Bool, true},
      {"photoSavePath", Kind::Text, false}, {"photoSendEmail", Kind::Bool, true},
      {"emailAddress", Kind::Text, true},   {"sensitivity", Kind::U32, true},
      {"alarmSound", Kind::Bool, true},     {"lockWindows", Kind::Bool, true},
      {"disarmPassword", Kind::Text, false}, {"disarmMode", Kind::U8, false},
      {"pwWindowSecs", Kind::U8, false},    {"alarmOnLidClose", Kind::Bool, false},
      {"alarmOnUnplug", Kind::Bool, false}};
  return f;
}

inline const std::vector<Field>& smtp_fields() {
  static const std::vector<Field> f = {{"smtp_user", Kind::Text, true},
                                       {"smtp_pass", Kind::Text, true},
                                       {"smtp_host", Kind::Text, false},
                                       {"smtp_port", Kind::U16, false}};
  return f;
}

enum class FieldVerdict { Ok, Bad, Unsure };

// "-0" is an integer the library stores as signed zero; whether it is a negative number is a
// matter of taste, so the oracle takes no side.
inline FieldVerdict judge_field(const Json& v, Kind kind) {
  switch (kind) {
    case Kind::Bool:
      return v.is_boolean() ? FieldVerdict::Ok : FieldVerdict::Bad;
    case Kind::Text:
      return v.is_string() ? FieldVerdict::Ok : FieldVerdict::Bad;
    default:
      break;
  }
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() == 0) {
    return FieldVerdict::Unsure;
  }
  if (!v.is_number_unsigned()) return FieldVerdict::Bad;
  const uint64_t n = v.get<uint64_t>();
  const uint64_t max = kind == Kind::U8 ? 0xFF : kind == Kind::U16 ? 0xFFFF : 0xFFFFFFFFull;
  return n <= max ? FieldVerdict::Ok : FieldVerdict::Bad;
}

// Ok: the record is acceptable; Bad: it must be rejected; Unsure: no verdict.
inline FieldVerdict judge_record(const Json& v, const std::vector<Field>& fields) {
  if (!v.is_object()) return FieldVerdict::Bad;
  FieldVerdict overall = FieldVerdict::Ok;
  for (const Field& f : fields) {
    auto it = v.find(f.key);
    if (it == v.end()) {
      if (f.required) return FieldVerdict::Bad;
      continue;
    }
    FieldVerdict fv = judge_field(*it, f.kind);
    if (fv == FieldVerdict::Bad) return FieldVerdict::Bad;
    if (fv == FieldVerdict::Unsure) overall = FieldVerdict::Unsure;
  }
  return overall;
}

// The numbers the page offers; the page's save refuses any other, well-formed or not. Only for a
// record judge_record found Ok.
inline bool in_page_ranges(const Json& v) {
  auto within = [&](const char* key, uint64_t lo, uint64_t hi) {
    return !v.contains(key) || (v.at(key).get<uint64_t>() >= lo && v.at(key).get<uint64_t>() <= hi);
  };
  return within("sensitivity", 1, 5) && within("pwWindowSecs", 1, 5) && within("disarmMode", 1, 2);
}

// `stored`: what a save that leaves out the lid and power switches keeps (get_config's answer
// before it); none: a file, whose missing switches are on.
inline lidward::GuardConfig expected_guard(const Json& v, const Json* stored = nullptr) {
  lidward::GuardConfig c = lidward::GuardConfig::defaults();
  c.autoActivate = v.at("autoActivate").get<bool>();
  c.photoSaveLocal = v.at("photoSaveLocal").get<bool>();
  if (v.contains("photoSavePath")) c.photoSavePath = v.at("photoSavePath").get<std::string>();
  c.photoSendEmail = v.at("photoSendEmail").get<bool>();
  c.emailAddress = v.at("emailAddress").get<std::string>();
  c.sensitivity = static_cast<uint32_t>(v.at("sensitivity").get<uint64_t>());
  c.alarmSound = v.at("alarmSound").get<bool>();
  c.lockWindows = v.at("lockWindows").get<bool>();
  c.disarmPassword = v.contains("disarmPassword") ? v.at("disarmPassword").get<std::string>() : "";
  c.disarmMode = v.contains("disarmMode") ? static_cast<uint8_t>(v.at("disarmMode").get<uint64_t>()) : 1;
  c.pwWindowSecs =
      v.contains("pwWindowSecs") ? static_cast<uint8_t>(v.at("pwWindowSecs").get<uint64_t>()) : 3;
  const auto a_switch = [&](const char* key) {
    if (v.contains(key)) return v.at(key).get<bool>();
    return stored ? stored->at(key).get<bool>() : true;
  };
  c.alarmOnLidClose = a_switch("alarmOnLidClose");
  c.alarmOnUnplug = a_switch("alarmOnUnplug");
  return c;
}

inline lidward::SmtpConfig expected_smtp(const Json& v) {
  lidward::SmtpConfig c = lidward::SmtpConfig::defaults();
  c.smtp_user = v.at("smtp_user").get<std::string>();
  c.smtp_pass = v.at("smtp_pass").get<std::string>();
  if (v.contains("smtp_host")) c.smtp_host = v.at("smtp_host").get<std::string>();
  if (v.contains("smtp_port")) c.smtp_port = static_cast<uint16_t>(v.at("smtp_port").get<uint64_t>());
  return c;
}

}  // namespace fuzz
