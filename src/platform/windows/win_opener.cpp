#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/win_adapters.h"
#include "support/os_error.h"

namespace lidward::win {

Result<void> ShellOpener::open(const std::string& target) {
  if (target.empty()) return fail(os_error_text({ERROR_FILE_NOT_FOUND, std::system_category()}));
  const std::wstring file = widen(target);
  // Shell extensions behind some file types need COM on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialogs: the page shows the failure text instead. SEE_MASK_NOASYNC waits for the
  // launch alone (not for the program), and no process handle is asked for or waited on.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();  // the whole target, one item; nothing goes to lpParameters
  info.lpParameters = nullptr;
  info.nShow = SW_SHOWNORMAL;
  const bool ok = ShellExecuteExW(&info);
  const DWORD code = ok ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!ok) return fail(os_error_text({static_cast<int>(code), std::system_category()}));
  return success();
}

}  // namespace lidward::win
