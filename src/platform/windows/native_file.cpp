#include "support/native_file.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/owner_only.h"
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

// Without owner_only the file inherits the folder's access list. CREATE_NEW fails on any name that
// is taken, links included.
Result<Placement> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                 bool owner_only) {
  std::optional<win::OwnerOnly> owner_only_list;
  if (owner_only) {
    Result<win::OwnerOnly> made = win::OwnerOnly::make(win::OwnerOnly::Kind::file);
    if (!made) return fail(made.error());
    owner_only_list.emplace(std::move(*made));
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                         owner_only_list ? owner_only_list->attributes() : nullptr, CREATE_NEW,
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

// A new folder gets the owner-only list from its first moment; one that is there must be a real
// folder (no link or junction) of this user, and is narrowed to that list when it is wider.
Result<void> make_private_dir(const std::filesystem::path& path) {
  Result<win::OwnerOnly> owner_only = win::OwnerOnly::make(win::OwnerOnly::Kind::folder);
  if (!owner_only) return fail(owner_only.error());
  if (CreateDirectoryW(path.c_str(), owner_only->attributes())) return success();
  if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_os_error_text());
  const std::string refusal = "not a private folder: " + from_path(path);
  // The checks and the change go through one handle: the name cannot be swapped between them.
  HANDLE h =
      CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Another user's folder may not even let us read its access list.
    if (GetLastError() == ERROR_ACCESS_DENIED) return fail(refusal);
    return fail(last_os_error_text());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  Result<void> kept = success();
  if (!GetFileInformationByHandle(h, &info)) {
    kept = fail(last_os_error_text());
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
             (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    kept = fail(refusal);
  } else {
    kept = win::keep_owner_only(h, refusal);
  }
  CloseHandle(h);
  return kept;
}

}  // namespace lidward::native
