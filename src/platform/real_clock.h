#pragma once
// The production clock: std::chrono::steady_clock and real sleeps. Portable, so header-only.
#include <chrono>
#include <memory>
#include <thread>

#include "platform/clock.h"

namespace lidward {

class RealClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  std::unique_ptr<ClockTicket> enroll() override { return std::make_unique<Ticket>(); }

 private:
  class Ticket final : public ClockTicket {
   public:
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  };
};

}  // namespace lidward
