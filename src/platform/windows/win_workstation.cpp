#include <windows.h>

#include <string>
#include <utility>

#include "platform/windows/win_adapters.h"
#include "support/log.h"
#include "support/os_error.h"

namespace lidward::win {

namespace {

// Where the policy that turns locking off is set (DisableLockWorkstation = 1), if anywhere.
const char* lock_disabled_at() {
  constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  for (const auto& [root, name] :
       {std::pair{HKEY_CURRENT_USER, "HKCU"}, std::pair{HKEY_LOCAL_MACHINE, "HKLM"}}) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(root, kKey, L"DisableLockWorkstation", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) == ERROR_SUCCESS &&
        value != 0) {
      return name;
    }
  }
  return nullptr;
}

}  // namespace

void WinWorkstation::beep() { MessageBeep(MB_ICONEXCLAMATION); }

Result<void> WinWorkstation::lock() {
  if (LockWorkStation()) {
    debug_log("lock: LockWorkStation: done");
    return success();
  }
  std::string reason = "LockWorkStation failed: " + last_os_error_text();
  if (const char* root = lock_disabled_at()) {
    reason += std::string(" (DisableLockWorkstation is set in ") + root + ")";
  }
  debug_log("lock: " + reason);
  return fail(reason);
}

// LockWorkStation is part of every desktop session; only a policy can take it away.
Result<std::string> WinWorkstation::lock_method() {
  if (const char* root = lock_disabled_at()) {
    return fail(std::string("locking is turned off by policy: DisableLockWorkstation in ") + root +
                "\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
  }
  return std::string("LockWorkStation");
}

}  // namespace lidward::win
