#pragma once
// Starting the program with the user's session, as lidward-autostart does on Linux: a value named
// after the product in the current user's Run key, holding the program's quoted path. The
// installer offers the same switch and its uninstaller removes the value. No Windows header here.
#include <optional>
#include <string>

#include "support/result.h"

namespace lidward::win {

// Under HKEY_CURRENT_USER.
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The command a Run value holds for `program`.
std::wstring autostart_command_for(const std::wstring& program);

// What the value `name` holds; nothing when there is none.
Result<std::optional<std::wstring>> autostart_command(const std::wstring& name);
Result<void> enable_autostart(const std::wstring& name, const std::wstring& program);
// True when a value was removed, false when there was none.
Result<bool> disable_autostart(const std::wstring& name);

}  // namespace lidward::win
