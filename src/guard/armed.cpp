#include "guard/armed.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/log.h"

namespace lidward {

std::atomic<bool> ARMED{false};

namespace {
std::atomic<uint64_t> g_disarms{0};
// Guards the password in force, the watch and every change of ARMED made together with them, so
// a password check and the disarm it allows see the same arming.
std::mutex g_mu;
std::string g_password;
int g_wrong_tries = 0;
std::optional<std::chrono::nanoseconds> g_next_try;
Workstation* g_station = nullptr;
std::unique_ptr<GuardWatch> g_watch;
std::optional<std::chrono::steady_clock::time_point> g_watch_restarted;
// A watchdog that cannot live is not started again at every poll.
constexpr auto kWatchRestartPause = std::chrono::seconds(10);

void disarm_locked() {
  g_disarms.fetch_add(1);
  ARMED.exchange(false);
  g_password.clear();
  g_watch.reset();
}

void start_watch_locked() {
  Result<std::unique_ptr<GuardWatch>> watch = g_station->watch_guard();
  if (!watch) {
    debug_log("no watchdog for this arming: " + watch.error());
    return;
  }
  g_watch = std::move(*watch);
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

// Only ways that need no password, or had it typed, come here: the count of wrong tries goes too.
void set_disarmed() {
  std::lock_guard lock(g_mu);
  g_wrong_tries = 0;
  g_next_try.reset();
  disarm_locked();
}

bool still_armed(uint64_t generation) { return ARMED.load() && g_disarms.load() == generation; }

bool armed_with_password() {
  std::lock_guard lock(g_mu);
  return ARMED.load() && !g_password.empty();
}

DisarmAnswer disarm_if_matching(const std::optional<std::string>& given,
                                const std::optional<std::string>& when_idle,
                                std::chrono::nanoseconds now) {
  std::lock_guard lock(g_mu);
  const auto wait_left = [&] {
    return std::chrono::ceil<std::chrono::seconds>(*g_next_try - now);
  };
  if (g_next_try && now < *g_next_try) return {DisarmCheck::TooSoon, wait_left()};
  const std::string* expected = ARMED.load() ? &g_password : when_idle ? &*when_idle : nullptr;
  if (expected && !expected->empty() && given.value_or(std::string()) != *expected) {
    // Doubling, so that a script guessing through the page gets a handful of tries an hour.
    const int doublings = std::min(g_wrong_tries, 9);
    g_wrong_tries = std::min(g_wrong_tries + 1, 1000);
    g_next_try = now + std::min<std::chrono::seconds>(kFirstDisarmWait * (1 << doublings),
                                                      kLongestDisarmWait);
    return {DisarmCheck::Wrong, wait_left()};
  }
  g_wrong_tries = 0;
  g_next_try.reset();
  disarm_locked();
  return {};
}

void keep_watch(Workstation& station) {
  std::lock_guard lock(g_mu);
  g_station = &station;
  if (!g_watch && ARMED.load()) start_watch_locked();
}

void beat_watch(uint64_t generation) {
  std::lock_guard lock(g_mu);
  if (!g_watch || !still_armed(generation)) return;
  if (g_watch->beat()) return;
  const auto now = std::chrono::steady_clock::now();
  if (g_watch_restarted && now - *g_watch_restarted < kWatchRestartPause) return;
  g_watch_restarted = now;
  debug_log("the watchdog has gone while armed; starting another");
  g_watch.reset();
  if (g_station) start_watch_locked();
}

void stand_down_watch() {
  std::lock_guard lock(g_mu);
  if (g_watch) g_watch->stand_down();
  g_watch.reset();
}

}  // namespace lidward
