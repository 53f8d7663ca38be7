// The support code's text helpers on the inputs that go wrong: white space of every kind,
// broken UTF-8 and UTF-16, Base64 that is not quite Base64, and the system's error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/base64.h"
#include "support/os_error.h"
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

TEST(Utf16, UnderTheSameRuleAsUtf8) {
  // Valid text goes there and back unchanged, a pair becoming one four-byte sequence.
  for (const std::string text : {"", "abc", "中文 路径", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}) {
    const Result<std::string> back = utf16_to_utf8(utf8_to_utf16(text));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, text);
  }
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // Broken UTF-8 turns into exactly the replacement characters utf8_lossy gives it: a stray
  // byte, a cut sequence, an overlong form, an encoded surrogate, a code point past U+10FFFF.
  const std::string broken[] = {"a\xFF", "\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80",
                                "\xF4\x90\x80\x80"};
  for (const std::string& bad : broken) {
    const Result<std::string> back = utf16_to_utf8(utf8_to_utf16(bad));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, utf8_lossy(bad)) << testing::PrintToString(bad);
  }
  // A surrogate that is not half of a pair cannot become UTF-8.
  const char16_t high = 0xD83D, low = 0xDE00;
  for (const std::u16string& unpaired :
       {std::u16string{u'a', high}, std::u16string{low, u'a'}, std::u16string{low, high}}) {
    EXPECT_FALSE(utf16_to_utf8(unpaired).ok());
  }
  EXPECT_EQ(utf16_to_utf8(std::u16string{high, low}).value_or(""), "\xF0\x9F\x98\x80");
}

TEST(OsErrorText, TheCRuntimesWords) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied");
}

TEST(Base64Decode, RefusesAnythingButCanonicalPaddedText) {
  Result<std::string> hi = base64_decode("aGk=");
  ASSERT_TRUE(hi.ok());
  EXPECT_EQ(*hi, "hi");
  for (const char* bad : {"aGk", "aGk==", "aG=k", "aGk=\n", "a Gk=", "====", "aGk*"}) {
    Result<std::string> r = base64_decode(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().find(bad), std::string::npos);  // never echoes the input
  }
  EXPECT_EQ(base64_encode(std::string("\xFF\x00\x7F\x00", 4)), "/wB/AA==");
}

}  // namespace
}  // namespace lidward
