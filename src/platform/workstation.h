#pragma once

namespace lidward {

// The alarm's effects on the machine. Results are ignored by design, so none are reported.
class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual void beep() = 0;  // one warning beep
  virtual void lock() = 0;  // lock the session
};

}  // namespace lidward
