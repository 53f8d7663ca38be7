// The strict settings reader: what it accepts, what it rejects, and how it says so.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings/config.h"
#include "settings/json.h"
#include "support/text.h"

namespace lidward {
namespace {

// A complete record, one key per line, with a placeholder for extra members.
std::string guard_text(const std::string& sensitivity = "3", const std::string& extra = "") {
  return "{\n"
         "  \"autoActivate\": false,\n"
         "  \"photoSaveLocal\": true,\n"
         "  \"photoSavePath\": \"D:\\\\photos\",\n"
         "  \"photoSendEmail\": false,\n"
         "  \"emailAddress\": \"owner@example.com\",\n"
         "  \"sensitivity\": " +
         sensitivity +
         ",\n"
         "  \"alarmSound\": true,\n"
         "  \"lockWindows\": true,\n"
         "  \"disarmPassword\": \"\",\n"
         "  \"disarmMode\": 1,\n"
         "  \"pwWindowSecs\": 3" +
         extra +
         "\n"
         "}";
}

// Leaves out photoSavePath, disarmPassword, disarmMode, pwWindowSecs and the two alarmOn switches,
// which the reader fills in. The closing brace must stay the last character: tests cut it off with
// substr and append another member.
const std::string kRequiredOnly =
    R"({"autoActivate": true, "photoSaveLocal": false, "photoSendEmail": true,
        "emailAddress": "a@b.c", "sensitivity": 4, "alarmSound": false, "lockWindows": false})";

// Runs both stages as one: the text is parsed strictly, then the record is read from it. An error
// from either stage comes back the same way, so one table can hold syntax errors and type errors
// together.
Result<GuardConfig> read_guard(const std::string& text) {
  Result<Json> j = parse_strict_json(text);
  if (!j) return fail(j.error());
  return guard_config_from_json(*j);
}

// One row of the table. The text is a std::string and not a char pointer because some rows carry a
// NUL in the middle.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  bool accepted;
  const char* error_part;  // expected within the error text
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Adds nothing but the parameter type. The table's tests run as suite Table/GuardReader, so the
// plain TESTs named GuardReader further down do not clash with this fixture.
class GuardReader : public ::testing::TestWithParam<Case> {};

TEST_P(GuardReader, AcceptsOrRejects) {
  const Case& c = GetParam();
  Result<GuardConfig> r = read_guard(c.text);
  // An accepted row has no error text to look at, so it ends here and its error_part is ignored.
  if (c.accepted) {
    EXPECT_TRUE(r.ok()) << r.error();
    return;
  }
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  // The JSON library starts its own messages with a json.exception tag, which must not reach the
  // user.
  EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
  // Must hold even for the rows whose input is not UTF-8: the offending bytes may not be copied
  // into the message.
  EXPECT_TRUE(utf8_valid(r.error())) << r.error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardReader,
    ::testing::Values(
        Case{"complete", guard_text(), true, ""},
        Case{"surrounding_white_space", " \t\r\n" + guard_text() + "\n\t \r\n", true, ""},
        Case{"unknown_key_ignored", guard_text("3", ",\n  \"theme\": {\"dark\": [1, 2]}"), true,
             ""},
        Case{"required_keys_only", kRequiredOnly, true, ""},
        Case{"any_u32_sensitivity", guard_text("4294967295"), true, ""},
        Case{"zero_sensitivity", guard_text("0"), true, ""},
        Case{"byte_order_mark", "\xEF\xBB\xBF" + guard_text(), false,
             "line 1, column 1: a byte-order mark"},
        Case{"duplicate_top_level_key", guard_text("3", ",\n  \"sensitivity\": 4"), false,
             "line 13, column 3: duplicate key \"sensitivity\""},
        Case{"duplicate_nested_key",
             guard_text("3", ",\n  \"x\": {\"a\": 1, \"b\": {\"a\": 1}, \"a\": 2}"), false,
             "line 13, column 32: duplicate key \"a\""},
        Case{"duplicate_through_escape", guard_text("3", ",\n  \"\\u0073ensitivity\": 3"), false,
             "duplicate key \"sensitivity\""},
        Case{"same_key_in_sibling_objects", guard_text("3", ",\n  \"x\": [{\"a\": 1}, {\"a\": 2}]"),
             true, ""},
        Case{"trailing_text", guard_text() + " x", false, "line 13, column 3"},
        Case{"nul_then_trailing_text", guard_text() + std::string("\0 x", 3), false,
             "line 13, column 2: a NUL character"},
        Case{"nul_inside_string", guard_text("3", std::string(",\n  \"note\": \"a") + '\0' + "b\""),
             false, "line 13, column 13: a NUL character"},
        Case{"two_objects", guard_text() + guard_text(), false, "expected end of input"},
        Case{"empty_text", "", false, "line 1, column 1"},
        Case{"only_white_space", "  \n ", false, "unexpected end of input"},
        Case{"comment", "// settings\n" + guard_text(), false, "line 1, column 1"},
        Case{"unterminated", "{\"autoActivate\": true", false, "unexpected end of input"},
        Case{"fraction_for_unsigned", guard_text("3.0"), false,
             "\"sensitivity\" must be an unsigned integer from 0 to 4294967295, found 3.0"},
        Case{"exponent_for_unsigned", guard_text("3e0"), false, "\"sensitivity\""},
        Case{"negative", guard_text("-1"), false, "\"sensitivity\" must be an unsigned integer"},
        Case{"beyond_u32", guard_text("4294967296"), false, "found 4294967296"},
        Case{"beyond_u64", guard_text("18446744073709551616"), false, "\"sensitivity\""},
        Case{"huge_float", guard_text("1e999"), false, "line 7, column"},
        Case{"null_for_unsigned", guard_text("null"), false,
             "\"sensitivity\" must be an unsigned integer"},
        Case{"string_for_unsigned", guard_text("\"3\""), false, "found a string"},
        Case{"u8_beyond_width",
             R"({"autoActivate": true, "photoSaveLocal": false, "photoSendEmail": true,
                 "emailAddress": "", "sensitivity": 4, "alarmSound": false, "lockWindows": false,
                 "disarmMode": 300})",
             false, "\"disarmMode\" must be an unsigned integer from 0 to 255, found 300"},
        Case{"u8_zero_accepted",
             kRequiredOnly.substr(0, kRequiredOnly.size() - 1) + R"(, "pwWindowSecs": 0})", true,
             ""},
        Case{"string_for_bool",
             R"({"autoActivate": "true", "photoSaveLocal": false, "photoSendEmail": true,
                 "emailAddress": "", "sensitivity": 4, "alarmSound": false, "lockWindows": false})",
             false, "\"autoActivate\" must be true or false, found a string"},
        Case{"number_for_bool",
             R"({"autoActivate": 1, "photoSaveLocal": false, "photoSendEmail": true,
                 "emailAddress": "", "sensitivity": 4, "alarmSound": false, "lockWindows": false})",
             false, "\"autoActivate\" must be true or false, found a number"},
        Case{"null_for_text",
             R"({"autoActivate": true, "photoSaveLocal": false, "photoSendEmail": true,
                 "emailAddress": null, "sensitivity": 4, "alarmSound": false, "lockWindows": false})",
             false, "\"emailAddress\" must be a string, found null"},
        Case{"null_for_defaulted_key",
             kRequiredOnly.substr(0, kRequiredOnly.size() - 1) + R"(, "disarmPassword": null})",
             false, "\"disarmPassword\" must be a string, found null"},
        Case{"string_for_a_switch",
             kRequiredOnly.substr(0, kRequiredOnly.size() - 1) + R"(, "alarmOnUnplug": "no"})",
             false, "\"alarmOnUnplug\" must be true or false, found a string"},
        Case{"missing_required_key",
             R"({"photoSaveLocal": false, "photoSendEmail": true, "emailAddress": "",
                 "sensitivity": 4, "alarmSound": false, "lockWindows": false})",
             false, "missing key \"autoActivate\""},
        Case{"keys_are_case_sensitive",
             R"({"AutoActivate": true, "photoSaveLocal": false, "photoSendEmail": true,
                 "emailAddress": "", "sensitivity": 4, "alarmSound": false, "lockWindows": false})",
             false, "missing key \"autoActivate\""},
        Case{"array_not_object", "[1, 2]", false, "must be a JSON object, found an array"},
        Case{"invalid_utf8_in_string", guard_text("3", ",\n  \"note\": \"ab\xFF\""), false,
             "line 13, column 14: invalid UTF-8"},
        Case{"invalid_utf8_outside_string", guard_text("3", ",\n  \xC3"), false,
             "line 13, column 3: invalid UTF-8"},
        Case{"overlong_utf8", guard_text("3", ",\n  \"note\": \"\xC0\xAF\""), false,
             "invalid UTF-8"},
        Case{"surrogate_utf8", guard_text("3", ",\n  \"note\": \"\xED\xA0\x80\""), false,
             "invalid UTF-8"},
        Case{"escaped_lone_surrogate", guard_text("3", ",\n  \"note\": \"\\ud800\""), false,
             "surrogate"},
        Case{"raw_control_character_in_string", guard_text("3", ",\n  \"note\": \"a\tb\""), false,
             "line 13, column 13"},
        Case{"deep_nesting",
             guard_text("3", ",\n  \"x\": " + std::string(200, '[') + std::string(200, ']')), false,
             "nested deeper than 128 levels"},
        Case{"moderate_nesting",
             guard_text("3", ",\n  \"x\": " + std::string(100, '[') + std::string(100, ']')), true,
             ""}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Each key that kRequiredOnly leaves out must read as its default, while the keys it has keep the
// file's values.
TEST(GuardReader, AbsentDefaultedKeysTakeTheirDefaults) {
  Result<GuardConfig> r = read_guard(kRequiredOnly);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->disarmMode, 1);
  EXPECT_EQ(r->pwWindowSecs, 3);
  EXPECT_EQ(r->disarmPassword, "");
  // Compared with defaults() and not with a literal, so this holds whatever folder is the default.
  EXPECT_EQ(r->photoSavePath, GuardConfig::defaults().photoSavePath);
  // A file from before the lid and power switches has them on.
  EXPECT_TRUE(r->alarmOnLidClose);
  EXPECT_TRUE(r->alarmOnUnplug);
  // These three differ from the defaults (false, true and 3), so a reader that put defaults over
  // present keys would fail here.
  EXPECT_TRUE(r->autoActivate);
  EXPECT_FALSE(r->photoSaveLocal);
  EXPECT_EQ(r->sensitivity, 4u);
}

// Every value here differs from its default, so a field the reader forgot would show. The numbers
// also go to the edges of their types: 4294967295 and 255 are accepted because this stage checks
// only the width. The narrower ranges, such as 1-5 for sensitivity, are applied later by
// load_config.
TEST(GuardReader, ReadsEveryField) {
  const std::string text =
      R"({"autoActivate": true, "photoSaveLocal": false, "photoSavePath": "/home/u/照片/",
          "photoSendEmail": true, "emailAddress": "a@b.c", "sensitivity": 4294967295,
          "alarmSound": false, "lockWindows": false, "disarmPassword": "pw", "disarmMode": 255,
          "pwWindowSecs": 0, "alarmOnLidClose": false, "alarmOnUnplug": false})";
  Result<GuardConfig> r = read_guard(text);
  ASSERT_TRUE(r.ok()) << r.error();
  // A new field needs a value other than its default both in the text above and here, or the
  // comparison at the end proves nothing about it.
  GuardConfig want;
  want.autoActivate = true;
  want.photoSaveLocal = false;
  want.photoSavePath = "/home/u/照片/";
  want.photoSendEmail = true;
  want.emailAddress = "a@b.c";
  want.sensitivity = 4294967295u;
  want.alarmSound = false;
  want.lockWindows = false;
  want.disarmPassword = "pw";
  want.disarmMode = 255;
  want.pwWindowSecs = 0;
  want.alarmOnLidClose = false;
  want.alarmOnUnplug = false;
  EXPECT_EQ(*r, want);
}

TEST(StrictJson, SyntaxErrorTextHasPositionAndNoLibraryTag) {
  Result<Json> r = parse_strict_json("{\n  \"a\": x}");
  ASSERT_FALSE(r.ok());
  // The whole message is compared, so a change in the library's wording shows up here as well.
  EXPECT_EQ(r.error(),
            "parse error at line 2, column 8: syntax error while parsing value - invalid literal");
}

// The x is the eighth character. Each of the two Chinese characters takes three bytes in UTF-8, so
// a count of bytes would say column 12.
TEST(StrictJson, ColumnsCountCharactersNotBytes) {
  Result<Json> r = parse_strict_json("{\"路径\": x}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("line 1, column 8:"), std::string::npos) << r.error();
}

// A JSON parser's own message tends to quote the token it was reading, which here is the password
// up to the bad character.
TEST(StrictJson, ErrorNeverEchoesTheTextItRead) {
  // A control character inside a secret must not bring the secret into the message.
  Result<Json> r = parse_strict_json("{\"disarmPassword\": \"hunter2\x01\"}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  // The position is still exact: the value's opening quote is at column 20, hunter2 fills 21 to 27
  // and the control character is at 28.
  EXPECT_NE(r.error().find("line 1, column 28"), std::string::npos) << r.error();
}

// A numeric field's error repeats the number it found, as in "found 300". A text field names only
// the kind of value, so a password typed without quotes stays out of the message.
TEST(StrictJson, ErrorsNeverEchoSecretValuesOfTheWrongType) {
  Result<GuardConfig> r = read_guard(kRequiredOnly.substr(0, kRequiredOnly.size() - 1) +
                                     R"(, "disarmPassword": 918273})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "\"disarmPassword\" must be a string, found a number");
}

// The parser does not ask for an object at the top. That rule belongs to the functions that read a
// record, which report "must be a JSON object".
TEST(StrictJson, AcceptsAnySingleValue) {
  for (const char* text : {"1", "\"x\"", "null", "[]", " {} "}) {
    EXPECT_TRUE(parse_strict_json(text).ok()) << text;
  }
}

// Both objects list their keys out of alphabetical order, so a container that sorts its keys would
// return a before b and y before z. The written settings files rely on this order.
TEST(StrictJson, KeepsMemberOrder) {
  Result<Json> r = parse_strict_json(R"({"b": 1, "a": {"z": 1, "y": [true, null]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"b":1,"a":{"z":1,"y":[true,null]}})");
}

// Same shape as Case, but for the sender record; its texts must all be well-formed JSON.
struct SmtpCase {
  const char* name;
  std::string text;
  bool accepted;
  // Looked for within the error text; ignored when the row is accepted.
  const char* error_part;
};
void PrintTo(const SmtpCase& c, std::ostream* os) { *os << c.name; }

class SmtpReader : public ::testing::TestWithParam<SmtpCase> {};

// Unlike read_guard, this keeps the two stages apart: the parse has to succeed, so a refusal can
// only come from smtp_config_from_json.
TEST_P(SmtpReader, AcceptsOrRejects) {
  const SmtpCase& c = GetParam();
  Result<Json> j = parse_strict_json(c.text);
  ASSERT_TRUE(j.ok()) << j.error();
  Result<SmtpConfig> r = smtp_config_from_json(*j);
  if (c.accepted) {
    EXPECT_TRUE(r.ok()) << r.error();
    return;
  }
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmtpReader,
    ::testing::Values(
        SmtpCase{"complete",
                 R"({"smtp_user": "u", "smtp_pass": "p", "smtp_host": "h", "smtp_port": 25})", true,
                 ""},
        SmtpCase{"host_and_port_defaulted", R"({"smtp_user": "u", "smtp_pass": "p"})", true, ""},
        SmtpCase{"missing_user", R"({"smtp_pass": "p"})", false, "missing key \"smtp_user\""},
        SmtpCase{"missing_pass", R"({"smtp_user": "u"})", false, "missing key \"smtp_pass\""},
        SmtpCase{"port_beyond_u16", R"({"smtp_user": "u", "smtp_pass": "p", "smtp_port": 65536})",
                 false, "\"smtp_port\" must be an unsigned integer from 0 to 65535, found 65536"},
        SmtpCase{"port_fraction", R"({"smtp_user": "u", "smtp_pass": "p", "smtp_port": 465.0})",
                 false, "\"smtp_port\""},
        SmtpCase{"pass_not_text", R"({"smtp_user": "u", "smtp_pass": 123456})", false,
                 "\"smtp_pass\" must be a string, found a number"},
        SmtpCase{"not_an_object", R"("smtp")", false, "must be a JSON object, found a string"}),
    [](const ::testing::TestParamInfo<SmtpCase>& p) { return std::string(p.param.name); });

TEST(SmtpReader, DefaultsForAbsentHostAndPort) {
  // The parse result is dereferenced unchecked, which is fine only because the text is a valid
  // constant.
  Result<SmtpConfig> r =
      smtp_config_from_json(*parse_strict_json(R"({"smtp_user": "u", "smtp_pass": "p"})"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The host and port come from the defaults, the user and password below from the text.
  EXPECT_EQ(r->smtp_host, kDefaultSmtpHost);
  EXPECT_EQ(r->smtp_port, 465);
  EXPECT_EQ(r->smtp_user, "u");
  EXPECT_EQ(r->smtp_pass, "p");
}

}  // namespace
}  // namespace lidward
