#include "platform/windows/win_autostart.h"

#include <windows.h>

#include <system_error>

#include "platform/windows/win_adapters.h"
#include "support/os_error.h"

namespace lidward::win {

namespace {

// The Run key, open for what `access` allows; closed with the object.
class RunKey {
 public:
  RunKey(REGSAM access, bool create) {
    result_ = create ? RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, access, nullptr,
                                       &key_, nullptr)
                     : RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key_);
    if (result_ != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RunKey() {
    if (key_) RegCloseKey(key_);
  }
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;
  HKEY get() const { return key_; }
  LSTATUS result() const { return result_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS result_ = ERROR_SUCCESS;
};

Error failed(const char* what, LSTATUS status) {
  return fail(std::string(what) + " HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run: " +
              os_error_text(std::error_code(static_cast<int>(status), std::system_category())));
}

}  // namespace

std::wstring autostart_command_for(const std::wstring& program) { return L"\"" + program + L"\""; }

Result<std::optional<std::wstring>> autostart_command(const std::wstring& name) {
  RunKey key(KEY_QUERY_VALUE, false);
  if (key.result() == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (!key.get()) return failed("cannot read", key.result());
  DWORD bytes = 0;
  LSTATUS r = RegGetValueW(key.get(), nullptr, name.c_str(), RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr,
                           nullptr, &bytes);
  if (r == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (r != ERROR_SUCCESS) return failed("cannot read", r);
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  r = RegGetValueW(key.get(), nullptr, name.c_str(), RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr,
                   value.data(), &bytes);
  if (r != ERROR_SUCCESS) return failed("cannot read", r);
  value.resize(wcsnlen(value.c_str(), value.size()));
  return std::optional<std::wstring>(std::move(value));
}

Result<void> enable_autostart(const std::wstring& name, const std::wstring& program) {
  RunKey key(KEY_SET_VALUE, true);
  if (!key.get()) return failed("cannot open", key.result());
  const std::wstring command = autostart_command_for(program);
  const LSTATUS r = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(command.c_str()),
                                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (r != ERROR_SUCCESS) return failed("cannot write to", r);
  return success();
}

Result<bool> disable_autostart(const std::wstring& name) {
  RunKey key(KEY_SET_VALUE, false);
  if (key.result() == ERROR_FILE_NOT_FOUND) return false;
  if (!key.get()) return failed("cannot open", key.result());
  const LSTATUS r = RegDeleteValueW(key.get(), name.c_str());
  if (r == ERROR_FILE_NOT_FOUND) return false;
  if (r != ERROR_SUCCESS) return failed("cannot remove the value from", r);
  return true;
}

}  // namespace lidward::win
