#pragma once
// What the tray shows of the guard: an icon, a tooltip in words and the items that cannot apply.
#include <cstdint>

#include "product.h"
#include "shell/shell.h"

namespace lidward {

// Review: disarmed, with alarms in the away record that the owner has not looked at yet.
enum class GuardShown { Disarmed, Armed, Alarm, Review };

inline constexpr const char* kNotifyTitle = product::kName;
// Arming hid the window, or found it hidden already.
inline constexpr const char* kArmedNotice = "已布防，窗口已隐藏";
inline constexpr const char* kArmedHiddenNotice = "已布防";
inline constexpr const char* kArmFailedNotice = "无法布防：";

shell::TrayState tray_state_for(GuardShown shown);

// Changes the tray to `shown` (Disarmed: Review while the away record holds alarms) (failures are ignored: there may be no tray) if it is still true:
// armed or alarmed while the arming of `generation` (set_armed()'s) holds, disarmed while
// nothing is armed. An arming and a disarm that race each other thus leave the tray showing
// whichever came last.
void show_guard_state(const shell::AppHandle& app, GuardShown shown, uint64_t generation = 0);

}  // namespace lidward
