#pragma once
// The monitor thread: after a grace period, polls the cursor and the watched keys every 50 ms and
// raises at most one alarm; ends by itself once ARMED is false or after the silent disarm.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward::guard {

inline constexpr std::chrono::seconds kGracePeriod{3};
inline constexpr std::chrono::milliseconds kPollInterval{50};

// The watched virtual-key codes in scan order: digits and letters (with the seven codes between
// them), Backspace, Space, Enter, F1–F12, the arrows.
inline constexpr std::array<uint8_t, 62> kWatchedKeys = [] {
  std::array<uint8_t, 62> a{};
  size_t i = 0;
  for (int c = 0x30; c <= 0x5A; ++c) a[i++] = static_cast<uint8_t>(c);
  a[i++] = 0x08;
  a[i++] = 0x20;
  a[i++] = 0x0D;
  for (int c = 0x70; c <= 0x7B; ++c) a[i++] = static_cast<uint8_t>(c);
  for (int c = 0x25; c <= 0x28; ++c) a[i++] = static_cast<uint8_t>(c);
  return a;
}();

// What arming hands to the monitor; the thread owns its copy.
struct MonitorParams {
  shell::AppHandle app;
  std::string password;  // empty: no-password mode
  int32_t threshold = 30;
  uint8_t disarm_mode = 1;
  uint8_t pw_window_secs = 3;
};

// 60 − 10 × sensitivity in 32-bit arithmetic with wrap-around, taken as signed.
int32_t movement_threshold(uint32_t sensitivity);

// |dx| + |dy| in wrapping signed 32-bit arithmetic.
int32_t manhattan_distance(Point a, Point b);

// How a monitor raises the alarm. The default is trigger_alarm(app, platform); tests install a
// counter instead. Each monitor takes the hook current when it is started.
using AlarmHook = std::function<void(const shell::AppHandle&, const Platform&)>;
void set_alarm_hook(AlarmHook hook);  // empty: back to trigger_alarm
AlarmHook current_alarm_hook();

// The thread body, on the calling thread. `ticket` is this thread's clock enrolment.
void run_monitor(const MonitorParams& params, const Platform& platform, const AlarmHook& alarm,
                 ClockTicket& ticket);

// Enrols with platform.clock, then starts the detached monitor thread. A thread that cannot be
// started ends the program.
void start_monitor(MonitorParams params, const Platform& platform);

}  // namespace lidward::guard
