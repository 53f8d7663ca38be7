#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "support/result.h"

namespace lidward {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind a mutex that, like a poisoning lock, becomes unusable once a holder leaves by
// an exception: every later lock() fails with kPoisonedLock.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lock_(g.mu_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& o) noexcept
        : g_(std::exchange(o.g_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (g_ && std::uncaught_exceptions() > exceptions_) g_->poisoned_.store(true);
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(T value) : value_(std::move(value)) {}

  Result<Lock> lock() {
    Lock l(*this);
    if (poisoned_.load()) return fail(kPoisonedLock);
    return Result<Lock>(std::move(l));
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace lidward
