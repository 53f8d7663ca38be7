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
#include "guard/tray_view.h"
#include "support/alarm_trace.h"
#include "support/log.h"

namespace lidward::guard {

namespace {

constexpr int64_t kMinDriftLimit = 100;  // pixels
// How often the grab is confirmed: a locker or a menu may have taken the keyboard meanwhile.
constexpr std::chrono::seconds kKeyboardCheck{1};

// The keyboard grab of one monitor: taken at its start, confirmed about once a second, let go
// when the monitor ends however it ends, unless a new arming holds it by then. A failure and
// every change after it are logged.
class KeyboardHold {
 public:
  explicit KeyboardHold(shell::AppHandle app) : app_(std::move(app)) {}
  KeyboardHold(const KeyboardHold&) = delete;
  KeyboardHold& operator=(const KeyboardHold&) = delete;
  ~KeyboardHold() {
    // Armed again since this monitor's arming: the keyboard is the new arming's now.
    if (app_ && !ARMED.load()) (void)app_->hold_keyboard(false);
  }

  void keep(std::chrono::nanoseconds now) {
    if (!app_ || (last_ && now - *last_ < kKeyboardCheck)) return;
    last_ = now;
    const Result<void> held = app_->hold_keyboard(true);
    // A grab that works from the start is the rule and goes unsaid.
    if (known_ ? held.ok() == held_ : held.ok()) {
      known_ = true;
      held_ = held.ok();
      return;
    }
    known_ = true;
    held_ = held.ok();
    debug_log(held_ ? std::string("keyboard grab: held")
                    : "keyboard grab failed, typed keys may reach other programs: " + held.error());
  }

 private:
  shell::AppHandle app_;
  std::optional<std::chrono::nanoseconds> last_;
  bool known_ = false;
  bool held_ = false;
};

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

  // Typed keys reach no other program while armed: the owner types the password blind.
  KeyboardHold hold(params.app);
  hold.keep(clock.now());
  // A failed query leaves the point as it was: (0, 0) at first, then the first query's value.
  // The sample at the end of the grace period also drops what the adapter latched during it.
  Point reference{0, 0};
  reference = input.sample({}).cursor.value_or(reference);
  ticket.sleep_for(kGracePeriod);
  reference = input.sample({}).cursor.value_or(reference);
  if (!armed()) return;
  // When the polls that bracket an intrusion ran, for the latency trace: monotonic time, not
  // the guard's clock.
  const bool tracing = alarm_trace::enabled();
  alarm_trace::TimePoint polled = tracing ? std::chrono::steady_clock::now()
                                          : alarm_trace::TimePoint{};
  alarm_trace::TimePoint polled_before = polled;
  // The follow rule forgives any drift below half the threshold per poll; this far from where
  // watching began, the cursor raises the alarm however slowly it got there.
  Point origin = reference;
  const int64_t drift_limit = std::max<int64_t>(4 * int64_t{params.threshold}, kMinDriftLimit);
  Point previous = reference;

  std::array<bool, 256> was_down{};
  std::optional<PasswordWindow> window;
  if (!params.password.empty()) {
    window.emplace(params.password, params.disarm_mode, params.pw_window_secs, trace);
  }
  const int32_t follow_below = params.threshold / 2;

  // The guard keeps watching after an alarm: activity goes on raising alarms, spaced out and
  // counted, so an intruder who carries on is photographed again but the owner's inbox is not
  // flooded. Activity while the spacing holds is remembered and raises the next one.
  int alarms = 0;
  std::optional<std::chrono::nanoseconds> last_alarm;
  bool pending = false;
  bool raised_this_poll = false;
  // The password window keeps its state across an alarm (the owner may be typing), so only keys
  // that came after the last alarm can make its verdict raise the next one.
  bool keys_since_alarm = false;
  std::chrono::nanoseconds now{0};
  const auto may_raise = [&] {
    return alarms < kAlarmsPerArming && (!last_alarm || now - *last_alarm >= kAlarmSpacing);
  };
  Point current{0, 0};
  auto raise = [&] {
    ++alarms;
    last_alarm = now;
    pending = false;
    raised_this_poll = true;
    const uint32_t trace_id = alarm_trace::next_id();
    alarm_trace::mark_at(trace_id, "poll-before", polled_before);
    alarm_trace::mark_at(trace_id, "poll", polled);
    show_guard_state(params.app, GuardShown::Alarm, params.generation);
    if (options.alarm) {
      options.alarm(params.app, platform);
    } else {
      trigger_alarm(params.app, platform, options.scripts, trace_id);
    }
    // What has been answered by this alarm is not counted again: the next one needs new activity.
    reference = previous = origin = current;
    keys_since_alarm = false;
  };
  // A reason for an alarm: raised now when the spacing allows, else kept for when it does.
  auto trigger = [&](const std::string& line) {
    if (raised_this_poll || alarms >= kAlarmsPerArming) return;
    if (!may_raise()) {
      pending = true;
      return;
    }
    trace(line);
    raise();
  };
  std::string typed;
  typed.reserve(43);

  for (;;) {
    if (tracing) {
      polled_before = polled;
      polled = std::chrono::steady_clock::now();
    }
    // One sample per poll; a failed cursor query reads as (0, 0).
    const InputSample seen = input.sample(vk::kWatched);
    now = clock.now();
    raised_this_poll = false;
    hold.keep(now);
    current = seen.cursor.value_or(Point{0, 0});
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
    if (distance < follow_below) reference = current;
    if (reach > params.threshold) trigger("鼠标移动检测! distance=" + std::to_string(reach));
    if (const int64_t drift = manhattan_distance(current, origin); drift > drift_limit) {
      trigger("鼠标累计移动检测! distance=" + std::to_string(drift));
    }
    // Whatever the password mode: leaving our armed surface is no typing.
    if (!seen.intrusion.empty()) trigger(seen.intrusion);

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
      if (any_key) trigger("无密码模式，按键触发警报！");
    } else {
      if (any_key && !raised_this_poll) keys_since_alarm = true;
      const bool held_back = raised_this_poll || !may_raise() || (alarms > 0 && !keys_since_alarm);
      const auto verdict = window->step({typed, backspace, any_key, held_back, now});
      if (verdict == PasswordWindow::Verdict::Alarm) {
        raise();
      } else if (verdict == PasswordWindow::Verdict::SilentDisarm) {
        silent_disarm(params.app, trace);
        return;
      }
    }
    if (pending && !raised_this_poll && may_raise()) {
      trace("持续活动，再次触发警报（第" + std::to_string(alarms + 1) + "次）");
      raise();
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
