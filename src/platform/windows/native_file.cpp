#include "support/native_file.h"

#include <windows.h>

#include <string>

namespace lidward::native {

namespace {
std::string last_error_text() {
  const DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n && buf) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr,
                                        nullptr);
    out.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
      out.pop_back();
    }
  }
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}
}  // namespace

// The file inherits the folder's access list (the per-user app data folder); owner_only has no
// further meaning on Windows.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                            bool /*owner_only*/) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error_text());
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
      std::string text = last_error_text();
      CloseHandle(h);
      return fail(text);
    }
    done += written;
  }
  if (!FlushFileBuffers(h)) {
    std::string text = last_error_text();
    CloseHandle(h);
    return fail(text);
  }
  CloseHandle(h);
  return success();
}

}  // namespace lidward::native
