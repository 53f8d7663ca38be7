#pragma once
// The password window: judges, once per poll, whether newly typed keys are the owner typing the
// disarm password blind, a stray key the mode forgives, or an intrusion. Owned by one monitor
// thread; no locking.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace lidward::guard {

inline constexpr uint8_t kLenientMode = 1;
inline constexpr uint8_t kStrictMode = 2;

class PasswordWindow {
 public:
  enum class Verdict { None, Alarm, SilentDisarm };

  // What the poll's key scan saw.
  struct Poll {
    std::string_view typed;  // new characters, in scan order
    bool backspace = false;
    bool any_key = false;
    bool alarm_raised = false;  // by this monitor, earlier or in this poll's cursor check
    std::chrono::nanoseconds now{0};
  };

  // password must not be empty (no-password mode never opens a window).
  PasswordWindow(std::string password, uint8_t disarm_mode, uint8_t window_secs);

  // Writes this poll's trace lines. Alarm: the caller raises it (the alarm line is already
  // traced). SilentDisarm: the caller performs silent_disarm() and ends the monitor.
  Verdict step(const Poll& poll);

  const std::string& buffer() const { return buffer_; }
  bool window_open() const { return window_start_.has_value(); }
  bool wrong_entry() const { return wrong_entry_; }
  bool reset_used() const { return reset_used_; }

 private:
  bool strict() const { return mode_ == kStrictMode; }
  bool tail_can_grow_into_password() const;

  std::string password_;
  std::vector<char32_t> password_chars_;
  uint8_t mode_;
  uint8_t window_secs_;
  std::string buffer_;
  std::optional<std::chrono::nanoseconds> window_start_;
  bool wrong_entry_ = false;
  bool reset_used_ = false;
};

// The silent disarm's effects, in order: trace, ARMED cleared, "guard-disarmed" to the page, the
// main window restored, shown and focused.
void silent_disarm(const shell::AppHandle& app);

}  // namespace lidward::guard
