// --help and --version in the owner's language.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "product.h"

namespace lidward {
namespace {

TEST(CommandLine, ChineseLocalesByTheirNames) {
  for (const char* zh : {"zh", "zh_CN.UTF-8", "zh_TW.Big5", "zh-Hans", "zh_CN@pinyin", "zh.GBK"}) {
    EXPECT_TRUE(is_chinese_locale(zh)) << zh;
  }
  for (const char* other : {"", "C", "C.UTF-8", "POSIX", "en_US.UTF-8", "zu_ZA", "zha"}) {
    EXPECT_FALSE(is_chinese_locale(other)) << other;
  }
}

TEST(CommandLine, TextsInBothLanguages) {
  EXPECT_TRUE(usage_text(false).starts_with("Usage: lidward [--help | --version]\n"));
  EXPECT_TRUE(usage_text(true).starts_with("用法：lidward [--help | --version]\n"));
  for (bool zh : {false, true}) {
    EXPECT_NE(usage_text(zh).find("--version"), std::string::npos);
    EXPECT_NE(usage_text(zh).find(product::kName), std::string::npos);
  }
  EXPECT_EQ(version_text(false), std::string(product::kName) + " " + product::kVersion + "\n");
  EXPECT_EQ(version_text(true), std::string(product::kName) + " 版本 " + product::kVersion + "\n");
  EXPECT_EQ(refusal_text(false, "--bogus"), "lidward: unknown option '--bogus'");
  EXPECT_EQ(refusal_text(false, "stray"), "lidward: unexpected argument 'stray'");
  EXPECT_EQ(refusal_text(true, "--bogus"), "lidward：未知的选项 '--bogus'");
  EXPECT_EQ(refusal_text(true, "stray"), "lidward：多余的参数 'stray'");
}

}  // namespace
}  // namespace lidward
