#include "app/command_line.h"

#include "product.h"

namespace lidward {

bool is_chinese_locale(std::string_view locale) {
  return locale.starts_with("zh") &&
         (locale.size() == 2 || locale[2] == '_' || locale[2] == '-' || locale[2] == '.' ||
          locale[2] == '@');
}

std::string usage_text(bool chinese, bool autostart) {
  if (chinese) {
    return std::string("用法：lidward [--help | --version") +
           (autostart ? " | --autostart enable|disable|status" : "") + "]\n" + product::kName +
           " 在你离开时守护这台笔记本。不带参数时打开主窗口和托盘图标。\n"
           "\n"
           "  -h, --help     显示本帮助并退出\n"
           "      --version  显示版本并退出\n" +
           (autostart ? "      --autostart enable|disable|status\n"
                        "                 随 Windows 启动（本用户的 Run 键）、不再随之启动，或说明现状\n"
                      : "");
  }
  return std::string("Usage: lidward [--help | --version") +
         (autostart ? " | --autostart enable|disable|status" : "") + "]\n" + product::kName +
         " guards this laptop while you are away. Without options it opens its window\n"
         "and its tray icon.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n" +
         (autostart ? "      --autostart enable|disable|status\n"
                      "                 start with Windows for this user (the Run key), or not, or "
                      "say which\n"
                    : "");
}

std::string version_text(bool chinese) {
  return std::string(product::kName) + (chinese ? " 版本 " : " ") + product::kVersion + "\n";
}

std::string refusal_text(bool chinese, std::string_view arg) {
  const bool option = !arg.empty() && arg[0] == '-';
  if (chinese) {
    return std::string("lidward：") + (option ? "未知的选项" : "多余的参数") + " '" +
           std::string(arg) + "'";
  }
  return std::string("lidward: ") + (option ? "unknown option" : "unexpected argument") + " '" +
         std::string(arg) + "'";
}

}  // namespace lidward
