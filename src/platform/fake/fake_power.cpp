#include "platform/fake/fake_power.h"

#include <algorithm>
#include <utility>

namespace lidward {

namespace {

struct Watch {
  PowerWatchWhat what;
  std::function<void()> wake;
  PowerEvents latched;
  bool holding = false;
};

}  // namespace

struct FakePowerWatch::Shared {
  EffectSink sink;
  std::mutex mu;
  std::condition_variable cv;
  PowerReport report{true, true, true, false, "fake power"};
  std::vector<std::shared_ptr<Watch>> live;
  Counts counts;

  void effect(const nlohmann::ordered_json& e) {
    if (sink) sink(e);
  }
};

namespace {

class FakeSession final : public PowerSession {
 public:
  FakeSession(std::shared_ptr<FakePowerWatch::Shared> s, std::shared_ptr<Watch> w)
      : s_(std::move(s)), w_(std::move(w)) {}
  ~FakeSession() override {
    {
      std::lock_guard lock(s_->mu);
      std::erase(s_->live, w_);
      --s_->counts.live;
    }
    s_->cv.notify_all();
    s_->effect({{"effect", "power"}, {"op", "end"}});
  }
  PowerEvents take() override {
    std::lock_guard lock(s_->mu);
    return std::exchange(w_->latched, PowerEvents{});
  }
  void let_sleep() override {
    bool ended = false;
    {
      std::lock_guard lock(s_->mu);
      if (w_->holding) {
        w_->holding = false;
        ++s_->counts.let_go;
        ended = true;
      }
    }
    if (!ended) return;
    s_->cv.notify_all();
    s_->effect({{"effect", "power"}, {"op", "let_sleep"}});
  }

 private:
  std::shared_ptr<FakePowerWatch::Shared> s_;
  std::shared_ptr<Watch> w_;
};

}  // namespace

FakePowerWatch::FakePowerWatch(EffectSink sink) : s_(std::make_shared<Shared>()) {
  s_->sink = std::move(sink);
}

PowerReport FakePowerWatch::report() {
  std::lock_guard lock(s_->mu);
  return s_->report;
}

void FakePowerWatch::set_report(PowerReport r) {
  std::lock_guard lock(s_->mu);
  s_->report = std::move(r);
}

std::unique_ptr<PowerSession> FakePowerWatch::watch(PowerWatchWhat what,
                                                    std::function<void()> wake) {
  auto w = std::make_shared<Watch>();
  w->what = what;
  w->wake = std::move(wake);
  {
    std::lock_guard lock(s_->mu);
    s_->live.push_back(w);
    ++s_->counts.started;
    ++s_->counts.live;
  }
  s_->effect({{"effect", "power"}, {"op", "watch"}, {"lid", what.lid}, {"power", what.power}});
  return std::make_unique<FakeSession>(s_, w);
}

void FakePowerWatch::fire(const PowerEvents& e) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(s_->mu);
    for (const auto& w : s_->live) {
      bool any = false;
      if (w->what.lid) {
        w->latched.sleeping |= e.sleeping;
        w->latched.resumed |= e.resumed;
        w->latched.lid_closed |= e.lid_closed;
        if (e.sleeping) w->holding = true;
        if (e.resumed) w->holding = false;
        any = e.sleeping || e.resumed || e.lid_closed;
      }
      if (w->what.power && e.unplugged) {
        w->latched.unplugged = true;
        any = true;
      }
      if (any && w->wake) wakes.push_back(w->wake);
    }
  }
  for (const auto& wake : wakes) wake();
}

FakePowerWatch::Counts FakePowerWatch::counts() {
  std::lock_guard lock(s_->mu);
  Counts c = s_->counts;
  c.holding = static_cast<int>(
      std::count_if(s_->live.begin(), s_->live.end(), [](const auto& w) { return w->holding; }));
  return c;
}

bool FakePowerWatch::wait_unheld(std::chrono::milliseconds limit) {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, limit, [&] {
    return std::none_of(s_->live.begin(), s_->live.end(), [](const auto& w) { return w->holding; });
  });
}

}  // namespace lidward
