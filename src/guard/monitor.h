#pragma once
// The monitor thread: holds the keyboard and the pointer while armed and beats the arming's watch;
// after a grace period, polls the cursor, the keys, the lid and the power supply every 50 ms and
// raises alarms (spaced by kAlarmSpacing, kAlarmsPerArming at most), each on a thread of its own
// while the polls go on; ends by itself once its arming is over (ARMED false, or a disarm since)
// or after the silent disarm.
#include <chrono>
#include <cstdint>
#include <string>

#include "guard/options.h"
#include "guard/password_window.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward::guard {

inline constexpr std::chrono::seconds kGracePeriod{3};
inline constexpr std::chrono::milliseconds kPollInterval{50};
// Alarms after the first: at least this far apart, and this many per arming at most.
inline constexpr std::chrono::seconds kAlarmSpacing{30};
inline constexpr int kAlarmsPerArming = 10;

// What arming hands to the monitor; the thread owns its copy.
struct MonitorParams {
  shell::AppHandle app;
  std::string password;  // empty: no-password mode
  int32_t threshold = 30;
  DisarmMode disarm_mode = DisarmMode::Lenient;
  uint8_t pw_window_secs = 3;
  uint64_t generation = 0;  // set_armed() of its arming
  PowerWatchWhat power;     // the lid and the power supply, as the switches say
};

// 60 − 10 × sensitivity in 32-bit arithmetic with wrap-around, taken as signed.
int32_t movement_threshold(uint32_t sensitivity);

// |dx| + |dy| in wrapping signed 32-bit arithmetic.
int32_t manhattan_distance(Point a, Point b);

// The thread body, on the calling thread. `ticket` is this thread's clock enrolment.
void run_monitor(const MonitorParams& params, const Platform& platform, const Options& options,
                 ClockTicket& ticket);

// Enrols with platform.clock, then starts the detached monitor thread, which keeps its copy of
// `options`. A thread that cannot be started ends the program.
void start_monitor(MonitorParams params, const Platform& platform, Options options);

}  // namespace lidward::guard
