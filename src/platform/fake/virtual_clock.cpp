#include "platform/fake/virtual_clock.h"

#include <algorithm>
#include <utility>

namespace lidward {

class VirtualClock::Ticket final : public ClockTicket {
 public:
  Ticket(VirtualClock& clock, std::shared_ptr<Slot> slot) : clock_(clock), slot_(std::move(slot)) {}
  ~Ticket() override {
    std::lock_guard lock(clock_.mu_);
    auto& v = clock_.slots_;
    v.erase(std::remove(v.begin(), v.end(), slot_), v.end());
    clock_.cv_.notify_all();
  }
  void sleep_for(std::chrono::nanoseconds d) override { sleep(d, false); }
  bool wait_for(std::chrono::nanoseconds d) override { return sleep(d, true); }
  std::function<void()> waker() override {
    return [&clock = clock_, weak = std::weak_ptr<Slot>(slot_)] {
      std::lock_guard lock(clock.mu_);
      // Under the clock's lock: a slot that is still there belongs to a live ticket.
      if (auto slot = weak.lock()) slot->pending = true;
      clock.cv_.notify_all();
    };
  }

 private:
  bool sleep(std::chrono::nanoseconds d, bool waiting) {
    std::unique_lock lock(clock_.mu_);
    const nanoseconds longest = nanoseconds::max() - clock_.now_;
    slot_->wake = clock_.now_ + std::clamp(d, nanoseconds{0}, longest);
    slot_->asleep = true;
    slot_->woken = false;
    slot_->waiting = waiting;
    clock_.cv_.notify_all();
    // Only advance() wakes a sleeper, and marks it busy in the same step, so it can never
    // miss this thread between moving time and looking at the slots again.
    clock_.cv_.wait(lock, [&] { return slot_->woken; });
    slot_->asleep = false;
    slot_->woken = false;
    slot_->waiting = false;
    if (!waiting) return false;
    return std::exchange(slot_->pending, false);
  }

  VirtualClock& clock_;
  std::shared_ptr<Slot> slot_;
};

std::chrono::nanoseconds VirtualClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

std::unique_ptr<ClockTicket> VirtualClock::enroll() {
  auto slot = std::make_shared<Slot>();
  std::lock_guard lock(mu_);
  slots_.push_back(slot);
  return std::make_unique<Ticket>(*this, std::move(slot));
}

size_t VirtualClock::enrolled() {
  std::lock_guard lock(mu_);
  return slots_.size();
}

bool VirtualClock::wait_idle(std::unique_lock<std::mutex>& lock,
                             std::chrono::steady_clock::time_point until) {
  return cv_.wait_until(lock, until, [&] {
    return std::all_of(slots_.begin(), slots_.end(),
                       [](const auto& s) { return s->asleep && !s->woken; });
  });
}

bool VirtualClock::settle(std::chrono::milliseconds wall_limit) {
  std::unique_lock lock(mu_);
  return wait_idle(lock, std::chrono::steady_clock::now() + wall_limit);
}

bool VirtualClock::advance(nanoseconds d, std::chrono::milliseconds wall_limit) {
  const auto until = std::chrono::steady_clock::now() + wall_limit;
  std::unique_lock lock(mu_);
  const nanoseconds target = now_ + std::max(d, nanoseconds{0});
  for (;;) {
    if (!wait_idle(lock, until)) return false;
    // A wait with a wake pending ends at the target, or at its own time if that comes first.
    const auto due = [&](const Slot& s) {
      return s.waiting && s.pending ? std::min(s.wake, target) : s.wake;
    };
    std::optional<nanoseconds> next;
    for (const auto& s : slots_) {
      if (!next || due(*s) < *next) next = due(*s);
    }
    if (!next || *next > target) {
      now_ = target;
      return true;
    }
    now_ = std::max(now_, *next);
    for (const auto& s : slots_) {
      if (due(*s) <= now_) s->woken = true;
    }
    cv_.notify_all();
  }
}

}  // namespace lidward
