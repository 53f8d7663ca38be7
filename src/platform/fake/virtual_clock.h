#pragma once
// Virtual time for tests and the headless driver. Enrolled threads sleep until a test advances
// the clock; advance() steps from wake-up to wake-up and returns only once every enrolled thread
// is asleep beyond the new time or has ended, so each step is deterministic. A thread between
// two sleeps (judging, or inside an alarm that runs a script) counts as busy and is waited for.
// A ticket's waker (input from a fake, a disarm) ends that thread's wait_for at the instant the
// running advance() reaches, or the next one: what a test does between two steps arrives with
// the second, as it reached a 50 ms poll at its next poll.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace lidward {

class VirtualClock final : public Clock {
 public:
  using nanoseconds = std::chrono::nanoseconds;

  std::chrono::nanoseconds now() override;
  // The new ticket counts as busy from here on, so advance() waits for its thread's first sleep.
  std::unique_ptr<ClockTicket> enroll() override;

  // Moves time forward by d, waking sleepers in order of their wake-up times. Returns false if a
  // busy thread has not gone back to sleep within wall_limit (time then stays where it got to).
  bool advance(nanoseconds d, std::chrono::milliseconds wall_limit = std::chrono::minutes(2));
  // Waits, without moving time, until no enrolled thread is busy; false after wall_limit.
  bool settle(std::chrono::milliseconds wall_limit = std::chrono::minutes(2));
  // Threads currently enrolled (busy or asleep).
  size_t enrolled();

 private:
  struct Slot {
    bool asleep = false;
    bool woken = false;
    bool waiting = false;  // in wait_for: a wake ends it
    bool pending = false;  // a wake came and has not ended a wait yet
    nanoseconds wake{0};
  };
  class Ticket;

  bool wait_idle(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);

  std::mutex mu_;
  std::condition_variable cv_;
  nanoseconds now_{0};
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace lidward
