#include <windows.h>

#include "platform/windows/win_adapters.h"
#include "support/log.h"
#include "support/os_error.h"

namespace lidward::win {

void WinWorkstation::beep() { MessageBeep(MB_ICONEXCLAMATION); }

Result<void> WinWorkstation::lock() {
  if (LockWorkStation()) {
    debug_log("lock: LockWorkStation: done");
    return success();
  }
  const std::string reason = "LockWorkStation failed: " + last_os_error_text();
  debug_log("lock: " + reason);
  return fail(reason);
}

// Part of every desktop session: there is nothing to look for.
Result<std::string> WinWorkstation::lock_method() { return std::string("LockWorkStation"); }

}  // namespace lidward::win
