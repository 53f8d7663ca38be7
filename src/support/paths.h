#pragma once
// Paths are UTF-8 std::string inside the core; std::filesystem::path only at the file system.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace lidward {

// The one way between the two. On Windows std::filesystem::path reads char text in the C
// runtime's code page, not as UTF-8, and string() writes it so: text that may hold more than
// ASCII, a folder named 照片 say, goes through these. An ASCII literal joined to a path reads
// the same in every code page.
std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& p);

// The per-user folder for settings, log, decoy screenshot and scripts: the platform profile's
// base joined with "lidward". Worked out afresh at every call, never cached.
std::filesystem::path app_data_dir();

// app_data_dir() joined with a file name.
std::filesystem::path app_data_file(std::string_view name);

// The same as text, joined with the platform's separator (the form the log lines show).
std::string app_data_file_text(std::string_view name);

// Makes sure the app data folder is there, with any missing parents. A new one is made for its
// owner alone (POSIX mode 0700) and one of ours found wider is tightened: it holds the settings,
// the log and the decoy screenshot. A link to a folder, or a folder of another user, is used as
// it is. Fails with the operating system's text when no folder can be there.
Result<void> make_app_data_dir();

}  // namespace lidward
