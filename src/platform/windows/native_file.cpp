#include "support/native_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "support/os_error.h"
#include "support/paths.h"

namespace lidward::native {

namespace {

bool name_taken(DWORD e) { return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS; }

Result<Placement> failed_after_create(HANDLE h, const std::filesystem::path& path) {
  std::string text = last_os_error_text();
  CloseHandle(h);
  DeleteFileW(path.c_str());  // a partial file would pass for a whole one
  return fail(text);
}

}  // namespace

// The file inherits the folder's access list (the per-user app data folder); owner_only has no
// further meaning on Windows. CREATE_NEW fails on any name that is taken, links included.
Result<Placement> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool /*owner_only*/) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (name_taken(GetLastError())) return Placement::name_taken;
    return fail(last_os_error_text());
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
      return failed_after_create(h, path);
    }
    done += written;
  }
  if (!FlushFileBuffers(h)) return failed_after_create(h, path);
  CloseHandle(h);
  return Placement::placed;
}

Result<Placement> rename_no_replace(const std::filesystem::path& from,
                                    const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Placement::placed;
  if (name_taken(GetLastError())) return Placement::name_taken;
  return fail(last_os_error_text());
}

// The folder inherits the per-user app data folder's access list.
Result<void> make_private_dir(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(last_os_error_text());
  }
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(last_os_error_text());
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail("not a private folder: " + from_path(path));
  }
  return success();
}

}  // namespace lidward::native
