#pragma once
#include <atomic>
#include <cstdint>

namespace lidward {

// True while armed; never persisted. Readers load; the guard's writers go through the two calls
// below.
extern std::atomic<bool> ARMED;

// Sets ARMED and returns the arming's generation: the number of disarms so far. A monitor keeps
// it, so a disarm ends the monitor even when the guard is armed again before the monitor looks.
uint64_t set_armed();
// Counts a disarm, then clears ARMED.
void set_disarmed();
// ARMED, and no disarm since the arming that returned `generation`.
bool still_armed(uint64_t generation);

}  // namespace lidward
