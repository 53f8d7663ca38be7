#pragma once
#include <chrono>
#include <memory>

namespace lidward {

// A thread's registration with the clock. The thread sleeps through it; destroying it tells the
// clock the thread has ended. Created by the spawning code before the thread starts, so a test
// clock always knows whom to wait for.
class ClockTicket {
 public:
  virtual ~ClockTicket() = default;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// Monotonic time for guard logic (grace period, polls, password windows).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds now() = 0;
  virtual std::unique_ptr<ClockTicket> enroll() = 0;
};

}  // namespace lidward
