#include "guard/tray_view.h"

#include <mutex>

#include "alarm/away_record.h"
#include "guard/armed.h"

namespace lidward {

namespace {
// Each change checks the guard and posts under one lock, so the posts reach the tray in the
// order of the checks.
std::mutex g_tray_mu;
}  // namespace

shell::TrayState tray_state_for(GuardShown shown) {
  switch (shown) {
    case GuardShown::Armed:
      return {"lidward-armed", "Corvelle - 已布防", {"arm"}};
    case GuardShown::Alarm:
      return {"lidward-alarm", "Corvelle - 警报触发", {"arm"}};
    case GuardShown::Review:
      return {"lidward-alarm", "Corvelle - 未布防，有警报待查看", {"disarm"}};
    case GuardShown::Disarmed:
      break;
  }
  return {"lidward", "Corvelle - 未布防", {"disarm"}};
}

void show_guard_state(const shell::AppHandle& app, GuardShown shown, uint64_t generation) {
  if (!app) return;
  std::lock_guard lock(g_tray_mu);
  const bool holds =
      shown == GuardShown::Disarmed ? !ARMED.load() : still_armed(generation);
  if (!holds) return;
  if (shown == GuardShown::Disarmed && away::pending() > 0) shown = GuardShown::Review;
  (void)app->set_tray_state(tray_state_for(shown));
}

}  // namespace lidward
