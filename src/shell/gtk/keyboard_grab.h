#pragma once
// The keyboard hold of App::hold_keyboard on this process's GDK display (UI thread only): the
// resident takes it while no page window is shown, the page process while its window is. Beside
// it the pointer hold of App::hold_pointer, which the resident alone takes: its tray icon and
// menu must keep their clicks.
#include "support/result.h"

namespace lidward::shell {

// A hold asked for while any grab of this process is there is left to that grab (an open menu
// of ours would lose its input otherwise). `menu_closed`: a menu of ours has just let go, which
// GDK's own account of the grabs learns only from our next event: the hold is taken at once.
Result<void> apply_keyboard_hold(bool hold, bool menu_closed = false);
Result<void> apply_pointer_hold(bool hold, bool menu_closed = false);

}  // namespace lidward::shell
