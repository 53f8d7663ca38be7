#include "platform/fake/fake_workstation.h"

namespace lidward {

void FakeWorkstation::beep() {
  if (sink_) sink_(nlohmann::ordered_json{{"effect", "beep"}});
}

Result<void> FakeWorkstation::lock() {
  if (sink_) sink_(nlohmann::ordered_json{{"effect", "lock"}});
  std::lock_guard lock(mu_);
  if (!lock_failure_.empty()) return fail(lock_failure_);
  return success();
}

Result<std::string> FakeWorkstation::lock_method() {
  std::lock_guard lock(mu_);
  if (!no_locker_.empty()) return fail(no_locker_);
  return std::string("fake locker");
}

namespace {

class FakeWatch final : public GuardWatch {
 public:
  FakeWatch(std::mutex& mu, FakeWorkstation::Watches& counts) : mu_(mu), counts_(counts) {}
  ~FakeWatch() override {
    std::lock_guard lock(mu_);
    --counts_.live;
  }
  bool beat() override {
    std::lock_guard lock(mu_);
    ++counts_.beats;
    return true;
  }
  void stand_down() override {
    std::lock_guard lock(mu_);
    ++counts_.stood_down;
  }

 private:
  std::mutex& mu_;
  FakeWorkstation::Watches& counts_;
};

}  // namespace

Result<std::unique_ptr<GuardWatch>> FakeWorkstation::watch_guard() {
  std::lock_guard lock(mu_);
  ++watches_.started;
  ++watches_.live;
  return std::unique_ptr<GuardWatch>(std::make_unique<FakeWatch>(mu_, watches_));
}

FakeWorkstation::Watches FakeWorkstation::watches() {
  std::lock_guard lock(mu_);
  return watches_;
}

void FakeWorkstation::set_lock_failure(std::string reason) {
  std::lock_guard lock(mu_);
  lock_failure_ = std::move(reason);
}

void FakeWorkstation::set_no_locker(std::string reason) {
  std::lock_guard lock(mu_);
  no_locker_ = std::move(reason);
}

}  // namespace lidward
