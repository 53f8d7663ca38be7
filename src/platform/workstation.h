#pragma once
#include "support/result.h"

namespace lidward {

// The alarm's effects on the machine. Results are ignored by design, so none are reported.
class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual void beep() = 0;  // one warning beep
  // Locks the session; fails, saying what was tried, when no way of locking answered.
  virtual Result<void> lock() = 0;
};

}  // namespace lidward
