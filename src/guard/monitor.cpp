#include "guard/monitor.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "alarm/alarm.h"
#include "guard/armed.h"
#include "guard/password_window.h"
#include "guard/trace.h"
#include "support/log.h"

namespace lidward::guard {

namespace {

struct HookState {
  std::mutex mu;
  AlarmHook hook;
};
HookState& hooks() {
  static auto* h = new HookState;  // leaked: read by threads that may outlive main
  return *h;
}

int32_t wrapping_abs(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return static_cast<int32_t>(v < 0 ? 0u - u : u);
}

}  // namespace

int32_t movement_threshold(uint32_t sensitivity) {
  return static_cast<int32_t>(60u - 10u * sensitivity);
}

int32_t manhattan_distance(Point a, Point b) {
  const auto dx = static_cast<int32_t>(static_cast<uint32_t>(a.x) - static_cast<uint32_t>(b.x));
  const auto dy = static_cast<int32_t>(static_cast<uint32_t>(a.y) - static_cast<uint32_t>(b.y));
  return static_cast<int32_t>(static_cast<uint32_t>(wrapping_abs(dx)) +
                              static_cast<uint32_t>(wrapping_abs(dy)));
}

void set_alarm_hook(AlarmHook hook) {
  std::lock_guard lock(hooks().mu);
  hooks().hook = std::move(hook);
}

AlarmHook current_alarm_hook() {
  std::lock_guard lock(hooks().mu);
  if (hooks().hook) return hooks().hook;
  return
      [](const shell::AppHandle& app, const Platform& platform) { trigger_alarm(app, platform); };
}

void run_monitor(const MonitorParams& params, const Platform& platform, const AlarmHook& alarm,
                 ClockTicket& ticket) {
  InputProbe& input = *platform.input;
  Clock& clock = *platform.clock;

  // A failed query leaves the point as it was: (0, 0) at first, then the first query's value.
  Point reference{0, 0};
  input.cursor_pos(reference);
  ticket.sleep_for(kGracePeriod);
  input.cursor_pos(reference);
  if (!ARMED.load()) return;

  std::array<bool, 256> was_down{};
  bool alarm_raised = false;
  std::optional<PasswordWindow> window;
  if (!params.password.empty()) {
    window.emplace(params.password, params.disarm_mode, params.pw_window_secs);
  }
  const int32_t follow_below = params.threshold / 2;
  auto raise = [&] {
    alarm(params.app, platform);
    alarm_raised = true;
  };
  std::string typed;
  typed.reserve(43);

  for (;;) {
    Point current{0, 0};
    input.cursor_pos(current);
    const int32_t distance = manhattan_distance(current, reference);
    if (distance > params.threshold && !alarm_raised) {
      trace("鼠标移动检测! distance=" + std::to_string(distance));
      raise();
    }
    if (distance < follow_below) reference = current;

    typed.clear();
    bool any_key = false;
    bool backspace = false;
    const KeySnapshot down = input.keys_down(kWatchedKeys);
    for (const uint8_t code : kWatchedKeys) {
      const bool is_down = down[code];
      const bool fresh = is_down && !was_down[code];
      was_down[code] = is_down;
      if (!fresh) continue;
      any_key = true;
      if (code >= 0x30 && code <= 0x5A) {
        typed.push_back(static_cast<char>(code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code));
        trace("键入");
      } else if (code == 0x08) {
        backspace = true;
        trace("退格键");
      } else if (code == 0x20) {
        trace("空格键");
      } else if (code == 0x0D) {
        trace("Enter键");
      } else if (code >= 0x70 && code <= 0x7B) {
        trace("功能键 F" + std::to_string(code - 0x70 + 1));
      } else {
        trace("方向键");
      }
    }
    if (!ARMED.load()) return;

    if (!window) {
      if (any_key && !alarm_raised) {
        trace("无密码模式，按键触发警报！");
        raise();
      }
    } else {
      const auto verdict = window->step({typed, backspace, any_key, alarm_raised, clock.now()});
      if (verdict == PasswordWindow::Verdict::Alarm) {
        raise();
      } else if (verdict == PasswordWindow::Verdict::SilentDisarm) {
        silent_disarm(params.app);
        return;
      }
    }

    ticket.sleep_for(kPollInterval);
    if (!ARMED.load()) return;
  }
}

void start_monitor(MonitorParams params, const Platform& platform) {
  auto ticket = platform.clock->enroll();
  AlarmHook alarm = current_alarm_hook();
  try {
    std::thread([params = std::move(params), platform, alarm = std::move(alarm),
                 ticket = std::move(ticket)]() {
      run_monitor(params, platform, alarm, *ticket);
    }).detach();
  } catch (const std::exception& e) {
    debug_log(std::string("cannot start the monitor thread: ") + e.what());
    std::fprintf(stderr, "lidward: cannot start the monitor thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace lidward::guard
