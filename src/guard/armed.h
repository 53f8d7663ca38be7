#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace lidward {

// True while armed; never persisted. Readers load; the guard's writers go through the calls
// below.
extern std::atomic<bool> ARMED;

// Sets ARMED and returns the arming's generation: the number of disarms so far. A monitor keeps
// it, so a disarm ends the monitor even when the guard is armed again before the monitor looks.
// `password` is the disarm password in force until the next disarm: kept in memory only, so a
// settings file damaged or changed while armed cannot change what disarms.
uint64_t set_armed(std::string password = {});
// Counts a disarm, then clears ARMED and the password in force.
void set_disarmed();
// ARMED, and no disarm since the arming that returned `generation`.
bool still_armed(uint64_t generation);
// ARMED with a non-empty password in force.
bool armed_with_password();
// Disarms when `given` is the password in force: the arming's while armed, `when_idle` (none:
// anything) otherwise. False, and nothing changed, for any other text.
bool disarm_if_matching(const std::optional<std::string>& given,
                        const std::optional<std::string>& when_idle);

}  // namespace lidward
