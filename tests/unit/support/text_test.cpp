// The support code's text helpers on the inputs that go wrong: white space of every kind,
// broken UTF-8, and Base64 that is not quite Base64.
#include <gtest/gtest.h>

#include <string>

#include "support/base64.h"
#include "support/text.h"

namespace lidward {
namespace {

TEST(TrimWs, RemovesAsciiAndUnicodeSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80密码\xE3\x80\x80", "密码"},       // ideographic space
      {"\xC2\xA0x\xE2\x80\xA8", "x"},                  // no-break space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero-width space is not white space
      {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},      // inner space stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_ws(in), want) << in;
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"中文", "中文"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},              // a byte that never starts a sequence
      {"\xE4\xB8", "\xEF\xBF\xBD"},                    // a sequence cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8_lossy(in), want) << testing::PrintToString(in);
    EXPECT_EQ(utf8_valid(in), in == want) << testing::PrintToString(in);
  }
  EXPECT_EQ(first_invalid_utf8("ok\xFF"), std::optional<size_t>(2));
  EXPECT_EQ(first_invalid_utf8("中"), std::nullopt);
}

TEST(Base64Decode, RefusesAnythingButCanonicalPaddedText) {
  std::string out;
  ASSERT_TRUE(base64_decode("aGk=", out));
  EXPECT_EQ(out, "hi");
  for (const char* bad : {"aGk", "aGk==", "aG=k", "aGk=\n", "a Gk=", "====", "aGk*"}) {
    std::string junk;
    EXPECT_FALSE(base64_decode(bad, junk)) << bad;
  }
  EXPECT_EQ(base64_encode(std::string("\xFF\x00\x7F\x00", 4)), "/wB/AA==");
}

}  // namespace
}  // namespace lidward
