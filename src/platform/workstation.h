#pragma once
#include <string>

#include "support/result.h"

namespace lidward {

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
};

}  // namespace lidward
