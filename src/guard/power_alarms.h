#pragma once
// The lid and the power supply as the monitor looks at them: one arming's watch, whose events
// wake the monitor and become reasons for alarms that go the input's way (spaced and counted),
// and the hold on a suspend, let go once the alarm before it is out, or at once when none is
// coming. A "poll" here is each of the monitor's looks.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alarm/alarm.h"
#include "guard/trace.h"
#include "platform/power_watch.h"

namespace lidward::guard {

// A closed lid waits this long for the suspend that usually follows it, so that the two make one
// alarm (the one before the suspend) rather than a full alarm cut short by the sleep.
inline constexpr std::chrono::seconds kLidSettle{1};

class PowerAlarms {
 public:
  // Watches nothing when both are off.
  PowerAlarms(PowerWatch& watch, PowerWatchWhat what, Tracer trace,
              std::function<void()> wake = {});
  PowerAlarms(const PowerAlarms&) = delete;
  PowerAlarms& operator=(const PowerAlarms&) = delete;

  // Once per poll: this poll's reason for an alarm, if any (the events' trace lines go out here).
  std::optional<std::string> poll(std::chrono::nanoseconds now);
  // The machine came back in this poll: the time it slept stands in for the spacing.
  bool resumed() const { return resumed_; }
  // For an alarm raised in this poll: before a suspend, it lets the machine sleep once out.
  AlarmCause cause(std::string trigger);
  // At the poll's end: a suspend that no alarm took goes ahead now.
  void settle();
  // When a poll is due without an event: the end of a closed lid's wait for its suspend.
  std::optional<std::chrono::nanoseconds> next_due() const;

 private:
  std::shared_ptr<PowerSession> session_;
  Tracer trace_;
  bool sleeping_ = false;  // a suspend waits for this poll's alarm
  bool asleep_ = false;    // between a suspend and its resume: a lid closing then is the suspend's
  bool resumed_ = false;
  std::optional<std::chrono::nanoseconds> lid_closed_at_;
};

}  // namespace lidward::guard
