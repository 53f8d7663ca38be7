#include <windows.h>

#include "platform/windows/win_adapters.h"

namespace lidward::win {

void WinWorkstation::beep() { MessageBeep(MB_ICONEXCLAMATION); }

void WinWorkstation::lock() { static_cast<void>(LockWorkStation()); }

}  // namespace lidward::win
