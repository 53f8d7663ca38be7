#include <windows.h>

#include "platform/windows/win_adapters.h"
#include "support/os_error.h"

namespace lidward::win {

void WinWorkstation::beep() { MessageBeep(MB_ICONEXCLAMATION); }

Result<void> WinWorkstation::lock() {
  if (LockWorkStation()) return success();
  return fail("LockWorkStation failed: " + last_os_error_text());
}

}  // namespace lidward::win
