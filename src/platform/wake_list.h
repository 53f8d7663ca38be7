#pragma once
// Who wants to hear that something happened (an input adapter's watchers): an adapter keeps one
// list and tells it from its own threads. Header-only, for every adapter and fake.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lidward {

// A place on such a list: dropping it takes the caller off, and from then on it is never called.
class Subscription {
 public:
  virtual ~Subscription() = default;
};

class WakeList {
 public:
  WakeList() = default;
  WakeList(const WakeList&) = delete;
  WakeList& operator=(const WakeList&) = delete;

  // `wake` must be quick and must not come back to this list.
  std::unique_ptr<Subscription> add(std::function<void()> wake) {
    auto entry = std::make_shared<Entry>(Entry{std::move(wake)});
    std::lock_guard lock(state_->mu);
    state_->entries.push_back(entry);
    return std::make_unique<Place>(state_, entry);
  }

  // Calls every caller on the list, on this thread.
  void notify() {
    std::lock_guard lock(state_->mu);
    for (const auto& e : state_->entries) e->wake();
  }

  bool empty() const {
    std::lock_guard lock(state_->mu);
    return state_->entries.empty();
  }

 private:
  struct Entry {
    std::function<void()> wake;
  };
  struct State {
    mutable std::mutex mu;
    std::vector<std::shared_ptr<Entry>> entries;
  };
  class Place final : public Subscription {
   public:
    Place(std::shared_ptr<State> state, std::shared_ptr<Entry> entry)
        : state_(std::move(state)), entry_(std::move(entry)) {}
    ~Place() override {
      std::lock_guard lock(state_->mu);
      std::erase(state_->entries, entry_);
    }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Entry> entry_;
  };

  // Shared with the places, which may outlive the list.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lidward
