#pragma once
// What a folder typed by the owner means: "~" leads home, and only a whole path names a folder.
// A relative path would be resolved against whatever folder the program happened to start in.
#include <string>
#include <string_view>

#include "support/result.h"

namespace lidward {

// How this system writes folders.
struct FolderStyle {
  std::string home;            // where "~" leads; empty when unknown ("~" is then refused)
  char separator = '/';        // appended to the folder
  bool drive_letters = false;  // Windows: "C:\…" and "\\server\share\…" are the whole paths
};

// The profile's: Linux "/" paths, Windows drive letters and shares.
FolderStyle this_system_folder_style();

// The folder meant by `typed` (trimmed), with a separator at its end: "~", "~/…" (and "~\…" with
// drive letters) lead into the home folder; a whole path stays as it is. Empty means
// `when_empty`, taken as it is. Fails with a Chinese text for the owner on a relative path, on
// "~user" and on "~" without a known home.
Result<std::string> resolve_folder(std::string_view typed, const FolderStyle& style,
                                   std::string_view when_empty);

}  // namespace lidward
