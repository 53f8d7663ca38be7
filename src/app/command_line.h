#pragma once
// What --help, --version and a refused argument say, in the owner's language: Chinese where the
// locale is Chinese, English otherwise. Each program finds its locale in its own way.
#include <string>
#include <string_view>

namespace lidward {

// "zh_CN.UTF-8", "zh_TW", "zh-Hans", "zh": Chinese. The C locale, "en_US", "" are not.
bool is_chinese_locale(std::string_view locale);

// autostart: with the Windows program's --autostart.
std::string usage_text(bool chinese, bool autostart = false);
std::string version_text(bool chinese);
// The refusal's first line, without its line feed: an unknown option, or any other argument.
std::string refusal_text(bool chinese, std::string_view arg);

}  // namespace lidward
