#pragma once
// The file primitives the standard library cannot express: a new file created exclusively with
// owner-only permissions from its first moment and flushed to the disk before it is closed, a
// rename that never replaces, a folder only we may enter. One implementation per OS, compiled
// into the core like the profile.
#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace lidward::native {

// What became of a file meant to be new: it is in place, or the name was already taken by
// something (a file, a link, a pipe, a device, a folder) that was left as it was.
enum class Placement { placed, name_taken };

// Creates `path`, which must not exist (a link there is never followed, a pipe or device never
// opened), writes `bytes`, flushes them to the disk, closes it. A failed write removes the file.
// owner_only: readable and writable by the owner alone (POSIX mode 0600) from creation on.
Result<Placement> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool owner_only);

// Renames `from` to `to` only if nothing is at `to`; `from` stays where it was when the name is
// taken.
Result<Placement> rename_no_replace(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Makes `path` a folder only its owner may enter (POSIX mode 0700), or tightens the one that is
// there. Fails when something else is at `path` (a link, a file, another user's folder).
Result<void> make_private_dir(const std::filesystem::path& path);

// Appends `bytes` to the file at `path` (created for its owner alone when missing), only when what
// is there is a regular file of ours: a link is never followed, a pipe or a device never waited
// on or written to, a file of another user's left alone. Fails saying which it was.
Result<void> append_to_own_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lidward::native
