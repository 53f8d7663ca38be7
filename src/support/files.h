#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace lidward {

// Whether the path's attributes can be read (a file, a folder, anything).
bool path_exists(const std::filesystem::path& p);

// Reads the whole file. Fails with the operating system's text.
Result<std::string> read_file(const std::filesystem::path& p);

// Writes the whole file, creating or truncating it (not atomic).
Result<void> write_file(const std::filesystem::path& p, std::string_view bytes);

// Writes through a temporary file in the same folder, flushed, then renamed over the target, so a
// reader never meets a half-written file and a failed write leaves the old file whole.
// owner_only: create with mode 0600 on POSIX.
Result<void> write_file_atomic(const std::filesystem::path& p, std::string_view bytes,
                               bool owner_only = false);

// Creates the folder with any missing parents. Fails with the operating system's text.
Result<void> create_dirs(const std::filesystem::path& p);

}  // namespace lidward
