#pragma once
#include "platform/fake/effects.h"
#include "platform/workstation.h"

namespace lidward {

// Reports {"effect": "beep"} and {"effect": "lock"} instead of making them.
class FakeWorkstation final : public Workstation {
 public:
  explicit FakeWorkstation(EffectSink sink) : sink_(std::move(sink)) {}
  void beep() override;
  Result<void> lock() override;

 private:
  EffectSink sink_;
};

}  // namespace lidward
