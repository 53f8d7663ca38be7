#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/workstation.h"

namespace lidward {

// True while armed; never persisted. Readers load; the guard's writers go through the calls
// below.
extern std::atomic<bool> ARMED;

// Sets ARMED and returns the arming's generation: the number of disarms so far. A monitor keeps
// it, so a disarm ends the monitor even when the guard is armed again before the monitor looks.
// `password` is the disarm password in force until the next disarm: kept in memory only, so a
// settings file damaged or changed while armed cannot change what disarms.
uint64_t set_armed(std::string password = {});
// Counts a disarm, then clears ARMED and the password in force; the watch ends quietly and the
// wrong tries are forgotten.
void set_disarmed();
// ARMED, and no disarm since the arming that returned `generation`.
bool still_armed(uint64_t generation);
// ARMED with a non-empty password in force.
bool armed_with_password();

enum class DisarmCheck {
  Disarmed,
  Wrong,    // not the password; the next try waits
  TooSoon,  // asked before the wait after a wrong try was over; not looked at
};
struct DisarmAnswer {
  DisarmCheck check = DisarmCheck::Disarmed;
  std::chrono::seconds wait{0};  // Wrong, TooSoon: until the next try is looked at
};
// Disarms when `given` is the password in force: the arming's while armed, `when_idle` (none:
// anything) otherwise. Each wrong try doubles the wait before the next one is looked at (from
// kFirstDisarmWait up to kLongestDisarmWait), until a right one; `now` is the guard's clock.
DisarmAnswer disarm_if_matching(const std::optional<std::string>& given,
                                const std::optional<std::string>& when_idle,
                                std::chrono::nanoseconds now);
inline constexpr std::chrono::seconds kFirstDisarmWait{1};
inline constexpr std::chrono::seconds kLongestDisarmWait{300};

// The watch over this process while armed (Workstation::watch_guard), started at the arming
// unless one runs already; a disarm ends it quietly. Its failure to start is logged.
void keep_watch(Workstation& station);
// From the monitor of the arming of `generation`, about every poll: the guard is alive. A watch
// that has gone is replaced.
void beat_watch(uint64_t generation);
// The guard locked the session itself on its way out: the watch ends without locking again.
void stand_down_watch();

}  // namespace lidward
