#include "support/folder_rule.h"

#include "support/profile.h"
#include "support/text.h"

namespace lidward {

namespace {

bool is_separator(char c, const FolderStyle& style) {
  return c == '/' || (style.drive_letters && c == '\\');
}

bool is_whole(std::string_view path, const FolderStyle& style) {
  if (!style.drive_letters) return path.starts_with('/');
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && is_separator(path[2], style);
  // "\\server\share": a folder on another machine. "\photos" alone is on the current drive.
  const bool share = path.size() >= 3 && is_separator(path[0], style) &&
                     is_separator(path[1], style) && !is_separator(path[2], style);
  return drive || share;
}

std::string example(const FolderStyle& style) {
  return style.drive_letters ? "D:\\照片\\" : "/home/你的用户名/照片/ 或 ~/照片/";
}

}  // namespace

FolderStyle this_system_folder_style() {
  const char sep = profile::path_separator();
  return FolderStyle{profile::home_folder(), sep, sep == '\\'};
}

Result<std::string> resolve_folder(std::string_view typed, const FolderStyle& style,
                                   std::string_view when_empty) {
  std::string folder = trim_ws(typed);
  if (folder.empty()) return std::string(when_empty);
  if (folder.starts_with('~')) {
    if (folder.size() > 1 && !is_separator(folder[1], style)) {
      return fail("保存路径不能用 " + folder.substr(0, folder.find_first_of("/\\")) +
                  " 这种写法，请写完整的文件夹路径，例如 " + example(style));
    }
    if (style.home.empty()) {
      return fail("找不到主文件夹，无法使用 ~，请写完整的文件夹路径，例如 " + example(style));
    }
    std::string home = style.home;
    while (!home.empty() && is_separator(home.back(), style)) home.pop_back();
    folder = home + (folder.size() == 1 ? std::string(1, style.separator) : folder.substr(1));
  }
  if (!is_whole(folder, style)) {
    return fail("保存路径必须是完整的文件夹路径（“" + folder + "”是相对路径，照片会落到程序启动时" +
                "所在的文件夹），例如 " + example(style));
  }
  if (!is_separator(folder.back(), style)) folder += style.separator;
  return folder;
}

}  // namespace lidward
