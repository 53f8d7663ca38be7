// The log's append on Windows, apart from the other file primitives.
#include <windows.h>

#include <algorithm>

#include "support/native_file.h"
#include "support/os_error.h"

namespace lidward::native {

// A reparse point (a link or a junction) is opened as itself, never followed, and then refused;
// so is anything that is not a file on a disk (a pipe, a console, a device).
Result<void> append_to_own_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes &
                        (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  if (!regular) {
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
