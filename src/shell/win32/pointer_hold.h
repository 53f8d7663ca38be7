#pragma once
// App::hold_pointer on Windows: while held, a low-level mouse hook on a thread of its own
// swallows every button press and release and every wheel step meant for another program's
// window, so a click or a scroll reaches none of them (the owner's open document); the pointer
// still moves. Our own windows (the tray menu, the main window) keep theirs, and so does our
// notification-area icon wherever the system says it is. The low-level hooks run before raw
// input, which never hears what a hook swallowed: each swallowed press and wheel step goes to the
// sink, the guard's input port. No Windows header here.
#include <functional>
#include <memory>
#include <optional>

#include "support/result.h"

namespace lidward::shell::win32 {

// A rectangle of the screen, in the system's coordinates (right and bottom outside).
struct ScreenRect {
  long left = 0, top = 0, right = 0, bottom = 0;
};

class PointerHold {
 public:
  // `sink` runs on the hook's thread, inside the hook procedure, for each press or wheel step it
  // swallows: it must be quick. Without a sink nothing is held.
  explicit PointerHold(std::function<void()> sink);
  ~PointerHold();
  PointerHold(const PointerHold&) = delete;
  PointerHold& operator=(const PointerHold&) = delete;

  // hold=true takes the pointer's buttons and wheel, or confirms the hold (the hook is installed
  // anew each time); `icon` is where our notification-area icon is now, if known, and keeps its
  // clicks. hold=false lets go. Any thread; waits for the hook's thread about a second at most.
  Result<void> hold(bool hold, std::optional<ScreenRect> icon = std::nullopt);

 private:
  struct Thread;
  std::unique_ptr<Thread> t_;
};

}  // namespace lidward::shell::win32
