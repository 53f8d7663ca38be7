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

#include "guard/trace.h"
#include "shell/shell.h"

namespace lidward::guard {

// The disarmMode setting, converted from its stored number at arming. Three rows: Lenient forgives
// stray keys and the first window that runs out; Strict raises the alarm for a key that cannot
// lead to the password and for a window that runs out; every other number forgives stray keys but
// not a window that runs out. Open, so the trace can still name the mode by its number.
enum class DisarmMode : uint8_t { Lenient = 1, Strict = 2 };

class PasswordWindow {
 public:
  enum class Verdict { None, Alarm, SilentDisarm };

  // What the poll's key scan saw.
  struct Poll {
    std::string_view typed;  // new characters, in scan order
    bool backspace = false;
    bool any_key = false;
    bool alarm_raised = false;  // no alarm may be raised now (one was this poll, or spacing holds)
    std::chrono::nanoseconds now{0};
  };

  // password must not be empty (no-password mode never opens a window).
  PasswordWindow(std::string password, DisarmMode mode, uint8_t window_secs, Tracer trace);

  // Writes this poll's trace lines. Alarm: the caller raises it (the alarm line is already
  // traced). SilentDisarm: the caller performs silent_disarm() and ends the monitor.
  Verdict step(const Poll& poll);

  const std::string& buffer() const { return buffer_; }
  bool window_open() const { return window_start_.has_value(); }
  bool wrong_entry() const { return wrong_entry_; }
  bool reset_used() const { return reset_used_; }

 private:
  bool strict() const { return mode_ == DisarmMode::Strict; }
  bool tail_can_grow_into_password() const;

  std::string password_;
  std::vector<char32_t> password_chars_;
  DisarmMode mode_;
  uint8_t window_secs_;
  Tracer trace_;
  std::string buffer_;
  std::optional<std::chrono::nanoseconds> window_start_;
  bool wrong_entry_ = false;
  bool reset_used_ = false;
};

// The silent disarm's effects, in order: trace, ARMED cleared, "guard-disarmed" to the page, the
// main window restored, shown and focused.
void silent_disarm(const shell::AppHandle& app, const Tracer& trace);

}  // namespace lidward::guard
