#include "guard/monitor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "alarm/alarm.h"
#include "alarm/threads.h"
#include "guard/armed.h"
#include "support/log.h"

namespace lidward::guard {

namespace {

constexpr int64_t kMinDriftLimit = 100;  // pixels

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

void run_monitor(const MonitorParams& params, const Platform& platform, const Options& options,
                 ClockTicket& ticket) {
  InputProbe& input = platform.input;
  Clock& clock = platform.clock;
  const Tracer trace(options.trace);
  // A disarm since this monitor's arming counts as ARMED false, even when the guard is armed again.
  const auto armed = [&] { return still_armed(params.generation); };

  // A failed query leaves the point as it was: (0, 0) at first, then the first query's value.
  // The sample at the end of the grace period also drops what the adapter latched during it.
  Point reference{0, 0};
  reference = input.sample({}).cursor.value_or(reference);
  ticket.sleep_for(kGracePeriod);
  reference = input.sample({}).cursor.value_or(reference);
  if (!armed()) return;
  // The follow rule forgives any drift below half the threshold per poll; this far from where
  // watching began, the cursor raises the alarm however slowly it got there.
  const Point origin = reference;
  const int64_t drift_limit = std::max<int64_t>(4 * int64_t{params.threshold}, kMinDriftLimit);
  Point previous = reference;

  std::array<bool, 256> was_down{};
  bool alarm_raised = false;
  std::optional<PasswordWindow> window;
  if (!params.password.empty()) {
    window.emplace(params.password, params.disarm_mode, params.pw_window_secs, trace);
  }
  const int32_t follow_below = params.threshold / 2;
  auto raise = [&] {
    if (options.alarm) {
      options.alarm(params.app, platform);
    } else {
      trigger_alarm(params.app, platform, options.scripts);
    }
    alarm_raised = true;
  };
  std::string typed;
  typed.reserve(43);

  for (;;) {
    // One sample per poll; a failed cursor query reads as (0, 0).
    const InputSample seen = input.sample(vk::kWatched);
    const Point current = seen.cursor.value_or(Point{0, 0});
    const int32_t distance = manhattan_distance(current, reference);
    // A path longer than the straight line went somewhere and came back within the poll: the
    // pointer was at least half the detour beyond the farther of its two ends.
    const int64_t detour =
        std::max<int64_t>(0, int64_t{seen.motion} - manhattan_distance(current, previous));
    int64_t reach = distance;
    if (detour > 0) {
      const int64_t farther = std::max(manhattan_distance(previous, reference), distance);
      reach = std::max(reach, farther + detour / 2);
    }
    previous = current;
    if (reach > params.threshold && !alarm_raised) {
      trace("鼠标移动检测! distance=" + std::to_string(reach));
      raise();
    }
    if (distance < follow_below) reference = current;
    if (const int64_t drift = manhattan_distance(current, origin);
        drift > drift_limit && !alarm_raised) {
      trace("鼠标累计移动检测! distance=" + std::to_string(drift));
      raise();
    }

    typed.clear();
    bool any_key = false;
    bool backspace = false;
    for (const uint8_t code : vk::kWatched) {
      const bool is_down = seen.keys[code];
      const bool fresh = seen.pressed[code] || (is_down && !was_down[code]);
      was_down[code] = is_down;
      if (!fresh) continue;
      any_key = true;
      if (code >= vk::k0 && code <= vk::kZ) {
        typed.push_back(static_cast<char>(code >= vk::kA ? code - vk::kA + 'a' : code));
        trace("键入");
      } else if (code == vk::kBack) {
        backspace = true;
        trace("退格键");
      } else if (code == vk::kSpace) {
        trace("空格键");
      } else if (code == vk::kEnter) {
        trace("Enter键");
      } else if (code >= vk::kF1 && code <= vk::kF12) {
        trace("功能键 F" + std::to_string(code - vk::kF1 + 1));
      } else {
        trace("方向键");
      }
    }
    // A key outside the watched set, a mouse button or a wheel step counts as a function key.
    if (seen.other_key) {
      any_key = true;
      trace("其他键");
    }
    if (seen.button) {
      any_key = true;
      trace("鼠标按键");
    }
    if (!armed()) return;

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
        silent_disarm(params.app, trace);
        return;
      }
    }

    ticket.sleep_for(kPollInterval);
    if (!armed()) return;
  }
}

void start_monitor(MonitorParams params, const Platform& platform, Options options) {
  auto ticket = platform.clock.enroll();
  Result<void> started = start_detached(
      "monitor thread", [params = std::move(params), platform, options = std::move(options),
                         ticket = std::move(ticket)] {
        run_monitor(params, platform, options, *ticket);
      });
  if (!started) {
    debug_log("cannot start the monitor thread: " + started.error());
    std::fprintf(stderr, "lidward: cannot start the monitor thread: %s\n", started.error().c_str());
    std::abort();
  }
}

}  // namespace lidward::guard
