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

// Writes evidence (the decoy screenshot) for its owner alone: as write_file_atomic with
// owner_only, so the bytes are never readable by others, not even through a file of wider mode or
// a link left at `p`, which is replaced rather than written through.
Result<void> write_private_file(const std::filesystem::path& p, std::string_view bytes);

// Puts a new file holding `bytes` at `p` in a folder others may write to: written completely to a
// fresh file beside it (created exclusively: never through a link, never into a pipe or device),
// then renamed to `p` only if that name is still free. Gives false, leaving what is there alone,
// when the name is taken. A failed write (a full disk) leaves nothing behind. The file is the
// owner's alone (POSIX mode 0600) from its creation: these are photos of whoever sat there.
Result<bool> place_new_file(const std::filesystem::path& p, std::string_view bytes);

// Makes `p` (and any missing parents) a folder only its owner may enter, or tightens the one
// that is there; fails when something else holds the name.
Result<void> make_private_dir(const std::filesystem::path& p);

// Removes the file or empty folder at `p` if there is one; a link is removed, not its target.
void remove_path(const std::filesystem::path& p);

// Creates the folder with any missing parents. Fails with the operating system's text.
Result<void> create_dirs(const std::filesystem::path& p);

}  // namespace lidward
