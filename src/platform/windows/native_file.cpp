#include "support/native_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "support/os_error.h"

namespace lidward::native {

// The file inherits the folder's access list (the per-user app data folder); owner_only has no
// further meaning on Windows.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                            bool /*owner_only*/) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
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
  if (!FlushFileBuffers(h)) {
    std::string text = last_os_error_text();
    CloseHandle(h);
    return fail(text);
  }
  CloseHandle(h);
  return success();
}

}  // namespace lidward::native
