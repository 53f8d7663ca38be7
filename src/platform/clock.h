#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace lidward {

// A thread's registration with the clock. The thread sleeps through it; destroying it tells the
// clock the thread has ended. Created by the spawning code before the thread starts, so a test
// clock always knows whom to wait for.
class ClockTicket {
 public:
  virtual ~ClockTicket() = default;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
  // Sleeps for d at most: true as soon as a wake from waker() ends the sleep (one that came since
  // the last wait ended it at once), false when d has passed.
  virtual bool wait_for(std::chrono::nanoseconds d) = 0;
  // Ends this thread's wait_for, from any thread; quick, and harmless once the ticket has gone.
  virtual std::function<void()> waker() = 0;
};

// Monotonic time for guard logic (grace period, deadlines, password windows).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds now() = 0;
  virtual std::unique_ptr<ClockTicket> enroll() = 0;
};

}  // namespace lidward
