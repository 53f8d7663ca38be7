#include "guard/armed.h"

namespace lidward {

std::atomic<bool> ARMED{false};

namespace {
std::atomic<uint64_t> g_disarms{0};
}  // namespace

// Arming sets ARMED before it reads the count, disarming counts before it clears ARMED: however a
// concurrent arm and disarm interleave, the guard never ends up armed with only stale monitors.
uint64_t set_armed() {
  ARMED.exchange(true);
  return g_disarms.load();
}

void set_disarmed() {
  g_disarms.fetch_add(1);
  ARMED.exchange(false);
}

bool still_armed(uint64_t generation) { return ARMED.load() && g_disarms.load() == generation; }

}  // namespace lidward
