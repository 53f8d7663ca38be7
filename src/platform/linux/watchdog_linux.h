#pragma once
// The guard's watch on Linux: a process of its own that holds one end of a socket pair with the
// guard and hears a beat about every poll. When the other end closes (the guard died: a SIGKILL,
// a crash) or no beat comes for kWatchBeatLimitMs (a SIGSTOP, a hang) while armed, it locks the
// session, says so in the log and ends; a "quiet" byte (a disarm, or the guard locking the session
// itself on its way out) ends it without a word.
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

// The watchdog's whole life, on descriptor `fd`; `lock` locks the session (and logs its steps).
// Returns the exit code.
int run_watchdog(int fd, const std::function<Result<void>()>& lock);

}  // namespace lidward
