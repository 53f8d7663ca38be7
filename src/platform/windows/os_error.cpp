#include "support/os_error.h"

#include <windows.h>

#include "support/text.h"

namespace lidward {

namespace {
std::string system_text(DWORD code) {
  wchar_t* buf = nullptr;
  // Language 0: the system's own choice (the user's language, else the system's, else English).
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  const std::u16string message = n && buf ? std::u16string(buf, buf + n) : std::u16string();
  if (buf) LocalFree(buf);
  const Result<std::string> utf8 = utf16_to_utf8(message);
  std::string text = utf8 ? trim_ws(*utf8) : std::string();
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}
}  // namespace

std::string errno_text(int e) { return std::generic_category().message(e); }

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return system_text(static_cast<DWORD>(ec.value()));
  return ec.message();
}

std::string last_os_error_text() { return system_text(GetLastError()); }

}  // namespace lidward
