#pragma once
#include <string>

#include "platform/fake/effects.h"
#include "platform/opener.h"

namespace lidward {

// Reports {"effect": "open", "path": P} and succeeds.
class FakeOpener : public Opener {
 public:
  explicit FakeOpener(EffectSink sink) : sink_(std::move(sink)) {}
  Result<void> open(const std::string& target) override;

 private:
  EffectSink sink_;
};

}  // namespace lidward
