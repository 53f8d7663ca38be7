#pragma once
// What the keyboard and pointer holds share: a low-level hook (WH_KEYBOARD_LL or WH_MOUSE_LL) on
// a thread of its own, installed anew at each confirmation of a hold, since the system removes
// one that answered too slowly without telling anyone. No Windows header here.
#include <cstdint>
#include <functional>
#include <memory>

#include "support/result.h"

namespace lidward::shell::win32 {

class LowLevelHook {
 public:
  enum class Kind { Keyboard, Mouse };
  struct Procs {
    // On the hook's thread when a hold begins (not at its confirmations).
    std::function<void()> taken;
    // Inside the hook procedure, for each event while held: the hook's message (wParam) and its
    // KBDLLHOOKSTRUCT or MSLLHOOKSTRUCT. True swallows the event. It must be quick: the system
    // drops a hook that keeps input waiting.
    std::function<bool(uintptr_t message, const void* event)> swallow;
  };

  // `what` names the device in failures and in the log ("keyboard", "pointer").
  LowLevelHook(Kind kind, const char* what, Procs procs);
  ~LowLevelHook();
  LowLevelHook(const LowLevelHook&) = delete;
  LowLevelHook& operator=(const LowLevelHook&) = delete;

  // hold=true installs the hook, or installs it anew; hold=false removes it. Any thread; waits
  // for the hook's thread about a second at most. Fails with the reason.
  Result<void> hold(bool hold);

 private:
  struct Thread;
  std::unique_ptr<Thread> t_;
};

}  // namespace lidward::shell::win32
