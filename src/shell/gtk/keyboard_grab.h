#pragma once
// The keyboard hold of App::hold_keyboard on this process's GDK display (UI thread only): the
// resident takes it while no page window is shown, the page process while its window is. Beside
// it the pointer hold of App::hold_pointer, which the resident alone takes: its tray icon and
// menu must keep their clicks.
#include "support/result.h"

namespace lidward::shell {

Result<void> apply_keyboard_hold(bool hold);
Result<void> apply_pointer_hold(bool hold);

}  // namespace lidward::shell
