#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fake/effects.h"
#include "platform/power_watch.h"

namespace lidward {

// A machine whose lid and power a test works: fire() latches events into the live watches, as an
// adapter does, and each watch of the lid holds a fired suspend until it lets go. Reports
// {"effect": "power", "op": "watch" | "let_sleep" | "end", ...}. Reports a lid, a power supply
// and heard suspends unless told otherwise.
class FakePowerWatch final : public PowerWatch {
 public:
  explicit FakePowerWatch(EffectSink sink = {});
  PowerReport report() override;
  std::unique_ptr<PowerSession> watch(PowerWatchWhat what, std::function<void()> wake) override;

  void set_report(PowerReport r);
  // Into every live watch that looks at them: the suspend, the resume and the lid into those of
  // the lid, the power into those of the power.
  void fire(const PowerEvents& events);

  struct Counts {
    int started = 0;
    int live = 0;
    int holding = 0;  // live watches that hold a fired suspend now
    int let_go = 0;   // let_sleep() calls that ended a hold
  };
  Counts counts();
  // Until no watch holds a suspend; false after `limit`.
  bool wait_unheld(std::chrono::milliseconds limit);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace lidward
