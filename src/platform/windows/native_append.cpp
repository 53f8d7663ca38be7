// The log's append on Windows, apart from the other file primitives.
#include <aclapi.h>
#include <windows.h>

#include <algorithm>

#include "platform/windows/owner_only.h"
#include "support/native_file.h"
#include "support/os_error.h"

namespace lidward::native {

namespace {

bool owned_by(HANDLE h, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const bool ours = owner && EqualSid(owner, user);
  LocalFree(sd);
  return ours;
}

}  // namespace

// A reparse point (a link or a junction) is opened as itself, never followed, and then refused;
// so is anything that is not a file on a disk (a pipe, a console, a device), and a file of
// another owner. A new log gets the owner-only list, as a 0600 file is on POSIX.
Result<void> append_to_own_file(const std::filesystem::path& path, std::string_view bytes) {
  Result<win::OwnerOnly> owner_only = win::OwnerOnly::make(win::OwnerOnly::Kind::file);
  if (!owner_only) return fail(owner_only.error());
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         owner_only->attributes(), OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes &
                        (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  if (!regular || !owned_by(h, owner_only->user())) {
    CloseHandle(h);
    return fail("not a regular file of ours");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
      std::string text = last_os_error_text();
      CloseHandle(h);
      return fail(text);
    }
    done += written;
  }
  CloseHandle(h);
  return success();
}

}  // namespace lidward::native
