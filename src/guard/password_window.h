#pragma once
// The password window: judges, at each of the monitor's looks, whether newly typed keys are the
// owner typing the disarm password blind, a stray key the mode forgives, or an intrusion. Owned
// by one monitor thread; no locking.
//
// Guessing is bounded: a window takes the password with at most kStrayCharacters before it, and
// a window that ends without it (run out, overfull, or a strict wrong entry) is a wrong blind
// entry. Each one doubles a quiet time (kFirstQuiet, then twice as long each time) in which typed
// keys cannot disarm and raise the alarm instead; at the kBlindEntries-th the blind disarm is off
// for this arming, and only the page's dialog disarms. Alarms already raised change none of this.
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

inline constexpr size_t kStrayCharacters = 3;
inline constexpr std::chrono::seconds kFirstQuiet{1};
inline constexpr int kBlindEntries = 5;

class PasswordWindow {
 public:
  enum class Verdict { None, Alarm, SilentDisarm };

  // What the look's key scan saw.
  struct Poll {
    std::string_view typed;  // new characters, in scan order
    bool backspace = false;
    bool any_key = false;
    std::chrono::nanoseconds now{0};
  };

  // password must not be empty (no-password mode never opens a window).
  PasswordWindow(std::string password, DisarmMode mode, uint8_t window_secs, Tracer trace);

  // Writes this look's trace lines but the alarm's own. Alarm: the caller raises it when it may,
  // with alarm_line(). SilentDisarm: the caller performs silent_disarm() and ends the monitor.
  Verdict step(const Poll& poll);

  // Why the last Alarm verdict was given.
  const std::string& alarm_line() const { return alarm_line_; }
  const std::string& buffer() const { return buffer_; }
  bool window_open() const { return window_start_.has_value(); }
  // When the open window runs out: its step then gives its verdict without a key.
  std::optional<std::chrono::nanoseconds> deadline() const {
    if (!window_start_) return std::nullopt;
    return *window_start_ + std::chrono::seconds(window_secs_);
  }
  bool wrong_entry() const { return wrong_entry_; }
  bool reset_used() const { return reset_used_; }
  int wrong_entries() const { return wrong_entries_; }
  bool blind_disarm_off() const { return wrong_entries_ >= kBlindEntries; }

 private:
  bool strict() const { return mode_ == DisarmMode::Strict; }
  bool tail_can_grow_into_password() const;
  bool quiet(std::chrono::nanoseconds now) const;
  // The open window ended without the password.
  void end_window(std::chrono::nanoseconds now);
  Verdict alarm(std::string line);
  // The window ran out or overflowed: the mode decides whether that is forgiven.
  Verdict ran_out();

  std::string password_;
  std::vector<char32_t> password_chars_;
  DisarmMode mode_;
  uint8_t window_secs_;
  Tracer trace_;
  std::string buffer_;
  std::optional<std::chrono::nanoseconds> window_start_;
  size_t typed_in_window_ = 0;
  bool wrong_entry_ = false;
  bool reset_used_ = false;
  int wrong_entries_ = 0;
  std::optional<std::chrono::nanoseconds> quiet_until_;
  std::string alarm_line_;
};

// The silent disarm's effects, in order: trace, ARMED cleared, "guard-disarmed" to the page, the
// main window restored, shown and focused.
void silent_disarm(const shell::AppHandle& app, const Tracer& trace);

}  // namespace lidward::guard
