#pragma once
#include <memory>
#include <string>

#include "support/result.h"

namespace lidward {

// A process of its own that locks the session when the guard dies, or stops beating, while
// armed: a SIGKILL or a SIGSTOP of the guard must not leave the machine open. Destroying it ends
// the watch quietly (a disarm).
class GuardWatch {
 public:
  virtual ~GuardWatch() = default;
  // The guard is alive; about every poll. False when the watching process has gone (it locked the
  // session after a stop, or was killed): the caller starts another.
  virtual bool beat() = 0;
  // The guard has locked the session itself on its way out: the watch ends without locking again.
  virtual void stand_down() = 0;
};

// The alarm's effects on the machine.
class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual void beep() = 0;  // one warning beep; its result is ignored by design
  // Locks the session; fails, saying what was tried, when no way of locking answered. Every
  // attempt and its outcome go to the log.
  virtual Result<void> lock() = 0;
  // Which way of locking lock() would take first, found without locking anything (a short name
  // for the owner, such as "loginctl"); fails saying why none is there. Quick: every probe has a
  // short limit.
  virtual Result<std::string> lock_method() = 0;
  // Starts the watch over this process for an arming. Fails saying why there is none.
  virtual Result<std::unique_ptr<GuardWatch>> watch_guard() {
    return fail(std::string("no watchdog on this system"));
  }
};

// How long a watch waits for the next beat before it locks the session.
inline constexpr int kWatchBeatLimitMs = 2000;

}  // namespace lidward
