#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_adapters.h"

namespace lidward::win {

Result<void> ShellOpener::open(const std::string& target) {
  const std::wstring file = widen(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialogs: the page shows the failure text instead.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();  // the whole target, one item; nothing goes to lpParameters
  info.lpParameters = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (target.empty() || !ShellExecuteExW(&info)) {
    const DWORD code = target.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
    return fail(error_text(code));
  }
  return success();
}

}  // namespace lidward::win
