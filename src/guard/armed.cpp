#include "guard/armed.h"

#include <mutex>

namespace lidward {

std::atomic<bool> ARMED{false};

namespace {
std::atomic<uint64_t> g_disarms{0};
// Guards the password in force and every change of ARMED made together with it, so a password
// check and the disarm it allows see the same arming.
std::mutex g_mu;
std::string g_password;

void disarm_locked() {
  g_disarms.fetch_add(1);
  ARMED.exchange(false);
  g_password.clear();
}
}  // namespace

// Arming sets ARMED before it reads the count, disarming counts before it clears ARMED: however a
// concurrent arm and disarm interleave, the guard never ends up armed with only stale monitors.
uint64_t set_armed(std::string password) {
  std::lock_guard lock(g_mu);
  g_password = std::move(password);
  ARMED.exchange(true);
  return g_disarms.load();
}

void set_disarmed() {
  std::lock_guard lock(g_mu);
  disarm_locked();
}

bool still_armed(uint64_t generation) { return ARMED.load() && g_disarms.load() == generation; }

bool armed_with_password() {
  std::lock_guard lock(g_mu);
  return ARMED.load() && !g_password.empty();
}

bool disarm_if_matching(const std::optional<std::string>& given,
                        const std::optional<std::string>& when_idle) {
  std::lock_guard lock(g_mu);
  const std::string* expected = ARMED.load() ? &g_password : when_idle ? &*when_idle : nullptr;
  if (expected && !expected->empty() && given.value_or(std::string()) != *expected) return false;
  disarm_locked();
  return true;
}

}  // namespace lidward
