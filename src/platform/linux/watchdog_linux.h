#pragma once
// The guard's watch on Linux: a process of its own that holds one end of a socket pair with the
// guard. It wakes when the other end closes (the guard died: a SIGKILL, a crash) and, every
// kLinuxStopCheckMs, looks at what the kernel says of the guard: stopped (a SIGSTOP, a
// debugger), or silent for kLinuxSilenceLimitMs (no beat: a hang), while armed, it locks the
// session, says so in the log and ends; a "quiet" byte (a disarm, or the guard locking the
// session itself on its way out) ends it without a word. The beats wait in the socket until it
// looks: a beat costs the watchdog no wake-up.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/workstation.h"
#include "support/result.h"

namespace lidward {

// The argument that makes the program the watchdog, followed by the descriptor of its end.
inline constexpr const char* kWatchdogOption = "--guard-watchdog";

// Starts `program` with `args` and the watchdog's descriptor number appended.
Result<std::unique_ptr<GuardWatch>> start_linux_watch(const std::string& program,
                                                     const std::vector<std::string>& args);

inline constexpr int kLinuxStopCheckMs = 2000;
inline constexpr int kLinuxSilenceLimitMs = 15000;
// How often the guard beats: the silence limit holds two missed beats and a look's delay.
inline constexpr int kLinuxBeatEveryMs = 5000;

struct WatchdogTimes {
  std::chrono::milliseconds stop_check{kLinuxStopCheckMs};
  std::chrono::milliseconds silence_limit{kLinuxSilenceLimitMs};
};

// The watchdog's whole life, on descriptor `fd`, watching process `guard`; `lock` locks the
// session (and logs its steps). Returns the exit code.
int run_watchdog(int fd, int guard, const std::function<Result<void>()>& lock,
                 WatchdogTimes times = {});

}  // namespace lidward
