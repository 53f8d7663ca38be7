#pragma once
// The one file primitive the standard library cannot express: a new file created with owner-only
// permissions from its first moment and flushed to the disk before it is closed. One
// implementation per OS, compiled into the core like the profile.
#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace lidward::native {

// Creates `path` (which must not exist), writes `bytes`, flushes them to the disk, closes it.
// owner_only: readable and writable by the owner alone (POSIX mode 0600) from creation on.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                            bool owner_only);

}  // namespace lidward::native
