#pragma once
// App::hold_keyboard on Windows: while held, a low-level keyboard hook on a thread of its own
// swallows every key meant for another program's window, so a password typed blind reaches none
// of them; our own windows (the password dialog) still get theirs. On Windows the low-level hooks
// run before raw input, which never hears what a hook swallowed: every swallowed key goes to the
// sink, the guard's input port. Ctrl+Alt+Del never reaches a hook and stays the system's. No
// Windows header here.
#include <functional>
#include <memory>

#include "platform/windows/win_adapters.h"
#include "support/result.h"

namespace lidward::shell::win32 {

class KeyboardHold {
 public:
  // `sink` runs on the hook's thread, inside the hook procedure: it must be quick (the system
  // drops a hook that answers too slowly). Without a sink nothing is held.
  explicit KeyboardHold(std::function<void(const win::KeyStroke&)> sink);
  ~KeyboardHold();
  KeyboardHold(const KeyboardHold&) = delete;
  KeyboardHold& operator=(const KeyboardHold&) = delete;

  // hold=true takes the keyboard, or confirms a hold: the hook is installed anew each time, since
  // the system removes one that answered too slowly without telling anyone. hold=false lets go.
  // Any thread; waits for the hook's thread about a second at most. Fails with the reason.
  Result<void> hold(bool hold);

 private:
  struct Thread;
  std::unique_ptr<Thread> t_;
};

}  // namespace lidward::shell::win32
