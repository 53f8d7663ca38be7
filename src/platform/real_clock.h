#pragma once
// The production clock: std::chrono::steady_clock and real sleeps. Portable, so header-only.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
    bool wait_for(std::chrono::nanoseconds d) override {
      Wake& w = *wake_;
      std::unique_lock lock(w.mu);
      // A wait far beyond any deadline is a wait without one.
      const bool woken = d >= std::chrono::hours(24 * 365)
                             ? (w.cv.wait(lock, [&] { return w.woken; }), true)
                             : w.cv.wait_for(lock, d, [&] { return w.woken; });
      w.woken = false;
      return woken;
    }
    std::function<void()> waker() override {
      return [w = std::weak_ptr<Wake>(wake_)] {
        if (auto s = w.lock()) {
          std::lock_guard lock(s->mu);
          s->woken = true;
          s->cv.notify_one();
        }
      };
    }

   private:
    struct Wake {
      std::mutex mu;
      std::condition_variable cv;
      bool woken = false;
    };
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  };
};

}  // namespace lidward
