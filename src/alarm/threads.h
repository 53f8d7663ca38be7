#pragma once
// The one exception handler of each thread's entry point (monitor, e-mail, alarm sound) and of
// the alarm sequence: whatever escapes the work (an allocation failure, say) ends that work with a
// log line instead of ending the process while armed.
#include <exception>
#include <thread>
#include <utility>

#include "support/result.h"

namespace lidward {

// Logs "<what> ended by an exception: <reason>" for the exception being handled. Never throws:
// when not even the line can be built, it is dropped.
void log_escaped_exception(const char* what) noexcept;

template <class F>
void absorbing_exceptions(const char* what, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    log_escaped_exception(what);
  }
}

// Starts a detached thread that runs `body` inside absorbing_exceptions. Fails with the system's
// text when no thread can be had.
template <class F>
Result<void> start_detached(const char* what, F body) {
  try {
    std::thread([what, body = std::move(body)]() mutable {
      absorbing_exceptions(what, body);
    }).detach();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return success();
}

}  // namespace lidward
