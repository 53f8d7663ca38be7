#pragma once
// The keyboard hold of App::hold_keyboard on this process's GDK display (UI thread only): the
// resident takes it while no page window is shown, the page process while its window is.
#include "support/result.h"

namespace lidward::shell {

Result<void> apply_keyboard_hold(bool hold);

}  // namespace lidward::shell
