#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/fake/effects.h"
#include "platform/workstation.h"

namespace lidward {

// Reports {"effect": "beep"} and {"effect": "lock"} instead of making them. Locks and finds a
// locker unless told otherwise. Its watches lock nothing; it counts them.
class FakeWorkstation final : public Workstation {
 public:
  explicit FakeWorkstation(EffectSink sink) : sink_(std::move(sink)) {}
  void beep() override;
  Result<void> lock() override;
  Result<std::string> lock_method() override;
  Result<std::unique_ptr<GuardWatch>> watch_guard() override;

  struct Watches {
    int started = 0;
    int live = 0;   // started and not ended yet
    int beats = 0;  // of all of them
    int stood_down = 0;
  };
  Watches watches();

  // A non-empty reason makes lock() fail with it.
  void set_lock_failure(std::string reason);
  // A non-empty reason makes lock_method() fail with it.
  void set_no_locker(std::string reason);

 private:
  EffectSink sink_;
  std::mutex mu_;
  std::string lock_failure_;
  std::string no_locker_;
  Watches watches_;
};

}  // namespace lidward
