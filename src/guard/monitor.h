#pragma once
// The monitor thread: holds the keyboard and the pointer while armed and beats the arming's watch;
// after a grace period, sleeps until input comes, or an event of the lid or the power supply, or
// a deadline of its own (a password window's end, the end of the alarm spacing, a closed lid's
// wait for the suspend, a beat, a hold check while the holds may have been taken, a look every
// kQuietLook for the pointer that a program moved), judges it with its Watch and raises alarms
// (spaced by kAlarmSpacing, kAlarmsPerArming at most), each on a thread of its own while the
// watching goes on; ends by itself once its arming is over (ARMED false, or a disarm since, which
// wakes it) or after the silent disarm. An input adapter that hears no events is sampled every
// kPollInterval instead.
#include <chrono>
#include <cstdint>
#include <string>

#include "guard/options.h"
#include "guard/password_window.h"
#include "guard/watch.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward::guard {

inline constexpr std::chrono::seconds kGracePeriod{3};
// A program's warp of the pointer raises no input event: an armed monitor that nothing wakes
// looks this often (and beats the arming's watch then, if it wants no more).
inline constexpr std::chrono::seconds kQuietLook{5};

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

// The thread body, on the calling thread. `ticket` is this thread's clock enrolment.
void run_monitor(const MonitorParams& params, const Platform& platform, const Options& options,
                 ClockTicket& ticket);

// Enrols with platform.clock, then starts the detached monitor thread, which keeps its copy of
// `options`. A thread that cannot be started ends the program.
void start_monitor(MonitorParams params, const Platform& platform, Options options);

}  // namespace lidward::guard
