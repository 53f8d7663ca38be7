#include "guard/monitor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "alarm/alarm.h"
#include "alarm/threads.h"
#include "guard/armed.h"
#include "guard/power_alarms.h"
#include "guard/tray_view.h"
#include "support/alarm_trace.h"
#include "support/log.h"

namespace lidward::guard {

namespace {

constexpr int64_t kMinDriftLimit = 100;  // pixels
// How often the holds are confirmed: a locker or another program may have taken them meanwhile.
constexpr std::chrono::seconds kHoldCheck{1};
// The grace period is slept in steps no longer than this, so the watch keeps hearing from us.
constexpr std::chrono::milliseconds kGraceStep{500};

// The keyboard and pointer holds of one monitor, shared with the alarms it raises: taken at the
// monitor's start and confirmed about once a second; let go by an alarm for the lock's hand-over
// and taken back by it at once when the lock did not answer (one that answered has them, or is
// about to take them: the next check comes a full interval later); let go for good when the
// monitor ends, however it ends, unless a new arming holds them by then. A failure and every
// change after it are logged.
class HeldInput : public std::enable_shared_from_this<HeldInput> {
 public:
  explicit HeldInput(shell::AppHandle app) : app_(std::move(app)) {}
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  // `between` runs between the two requests, each of which may wait a second for a busy UI thread.
  void keep(std::chrono::nanoseconds now, const std::function<void()>& between) {
    std::lock_guard lock(mu_);
    if (!app_ || ended_ || handing_over_ > 0) return;
    if (restart_interval_) {
      restart_interval_ = false;
      last_ = now;
      return;
    }
    if (last_ && now - *last_ < kHoldCheck) return;
    last_ = now;
    note(keyboard_, app_->hold_keyboard(true));
    between();
    note(pointer_, app_->hold_pointer(true));
  }

  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    // Armed again since this monitor's arming: the holds are the new arming's now.
    if (!ARMED.load()) release();
  }

  LockHandOver hand_over() {
    std::weak_ptr<HeldInput> weak = weak_from_this();
    return LockHandOver{[weak] {
                          if (auto self = weak.lock()) {
                            std::lock_guard lock(self->mu_);
                            ++self->handing_over_;
                            self->release();
                          }
                        },
                        [weak](bool locked) {
                          if (auto self = weak.lock()) self->handed_over(locked);
                        }};
  }

 private:
  struct Device {
    const char* name;
    const char* at_risk;
    bool known = false;
    bool held = false;
  };

  // A lock that did not answer took nothing: both are taken back here and now, not at the
  // monitor's next poll (keys typed meanwhile would reach the focused program). Under the lock
  // that end() takes, so nothing is held again once the monitor has ended.
  void handed_over(bool locked) {
    std::lock_guard lock(mu_);
    --handing_over_;
    if (locked) {
      restart_interval_ = true;
      return;
    }
    if (ended_ || handing_over_ > 0 || !app_) return;
    note(keyboard_, app_->hold_keyboard(true));
    note(pointer_, app_->hold_pointer(true));
  }

  void release() {
    if (!app_) return;
    (void)app_->hold_keyboard(false);
    (void)app_->hold_pointer(false);
  }

  static void note(Device& d, const Result<void>& held) {
    // A grab that works from the start is the rule and goes unsaid.
    const bool unchanged = d.known ? held.ok() == d.held : held.ok();
    d.known = true;
    d.held = held.ok();
    if (unchanged) return;
    debug_log(d.held ? std::string(d.name) + " grab: held"
                     : std::string(d.name) + " grab failed, " + d.at_risk + ": " + held.error());
  }

  std::mutex mu_;
  shell::AppHandle app_;
  int handing_over_ = 0;
  bool restart_interval_ = false;
  bool ended_ = false;
  std::optional<std::chrono::nanoseconds> last_;
  Device keyboard_{"keyboard", "typed keys may reach other programs"};
  Device pointer_{"pointer", "clicks and wheel steps may reach other programs"};
};

// Lets the holds go when the monitor ends, by whatever way.
class HoldEnd {
 public:
  explicit HoldEnd(std::shared_ptr<HeldInput> held) : held_(std::move(held)) {}
  HoldEnd(const HoldEnd&) = delete;
  HoldEnd& operator=(const HoldEnd&) = delete;
  ~HoldEnd() { held_->end(); }

 private:
  std::shared_ptr<HeldInput> held_;
};

// The alarm on a thread of its own, enrolled with the clock before it starts; the monitor goes on
// watching and holding meanwhile. Without a thread to be had it runs here.
void start_alarm(const MonitorParams& params, const Platform& platform, const Options& options,
                 const std::shared_ptr<HeldInput>& held, uint32_t trace_id, AlarmCause cause) {
  std::shared_ptr<ClockTicket> ticket = platform.clock.enroll();
  const auto body = [app = params.app, platform, hook = options.alarm, scripts = options.scripts,
                     held, trace_id, ticket, cause = std::move(cause)] {
    const LockHandOver hand_over = held->hand_over();
    if (hook) {
      AlarmRun run{*ticket, hand_over, trace_id, cause};
      hook(app, platform, run);
    } else {
      trigger_alarm(app, platform, scripts, trace_id, hand_over, cause);
    }
  };
  if (Result<void> started = start_detached("alarm thread", body); !started) {
    debug_log("cannot start the alarm thread: " + started.error());
    absorbing_exceptions("alarm", body);
  }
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

void run_monitor(const MonitorParams& params, const Platform& platform, const Options& options,
                 ClockTicket& ticket) {
  InputProbe& input = platform.input;
  Clock& clock = platform.clock;
  const Tracer trace(options.trace);
  // A disarm since this monitor's arming counts as ARMED false, even when the guard is armed again.
  const auto armed = [&] { return still_armed(params.generation); };
  const auto beat = [&] { beat_watch(params.generation); };

  // Typed keys and clicks reach no other program while armed: the owner types the password blind.
  const auto held = std::make_shared<HeldInput>(params.app);
  const HoldEnd hold_end(held);
  held->keep(clock.now(), beat);
  // A failed query leaves the point as it was: (0, 0) at first, then the first query's value.
  // The sample at the end of the grace period also drops what the adapter latched during it.
  Point reference{0, 0};
  reference = input.sample({}).cursor.value_or(reference);
  for (std::chrono::nanoseconds left = kGracePeriod; left > std::chrono::nanoseconds{0};) {
    const std::chrono::nanoseconds step = std::min<std::chrono::nanoseconds>(left, kGraceStep);
    beat();
    ticket.sleep_for(step);
    left -= step;
    held->keep(clock.now(), beat);
  }
  reference = input.sample({}).cursor.value_or(reference);
  if (!armed()) return;
  // The lid and the power supply, watched from here to the monitor's end (power_alarms.h).
  PowerAlarms power(platform.power, params.power, trace);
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
  // The password window keeps its state across an alarm (the owner may be typing), so only keys
  // that came after the last alarm can make its verdict raise the next one.
  bool keys_since_alarm = false;
  std::chrono::nanoseconds now{0};
  const auto may_raise = [&] {
    return alarms < kAlarmsPerArming && (!last_alarm || now - *last_alarm >= kAlarmSpacing);
  };
  Point current{0, 0};
  // The first reason for an alarm seen in this poll; raised at the poll's end, after its trace.
  std::optional<std::string> reason;
  const auto because = [&](std::string line) {
    if (!reason) reason = std::move(line);
  };
  auto raise = [&](const std::string& why) {
    ++alarms;
    last_alarm = now;
    pending = false;
    const uint32_t trace_id = alarm_trace::next_id();
    alarm_trace::mark_at(trace_id, "poll-before", polled_before);
    alarm_trace::mark_at(trace_id, "poll", polled);
    show_guard_state(params.app, GuardShown::Alarm, params.generation);
    start_alarm(params, platform, options, held, trace_id, power.cause(why));
    // What has been answered by this alarm is not counted again: the next one needs new activity.
    reference = previous = origin = current;
    keys_since_alarm = false;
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
    reason.reset();
    beat();
    held->keep(now, beat);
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
    if (reach > params.threshold) because("鼠标移动检测! distance=" + std::to_string(reach));
    if (const int64_t drift = manhattan_distance(current, origin); drift > drift_limit) {
      because("鼠标累计移动检测! distance=" + std::to_string(drift));
    }
    // Whatever the password mode: leaving our armed surface is no typing.
    if (!seen.intrusion.empty()) because(seen.intrusion);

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
    // A key outside the watched set counts as a function key.
    if (seen.other_key) {
      any_key = true;
      trace("其他键");
    }
    if (seen.button) trace("鼠标按键");
    if (std::optional<std::string> why = power.poll(now)) because(std::move(*why));
    if (!armed()) return;

    if (!window) {
      // Without a password every key and button is the intruder's.
      if (any_key || seen.button) because("无密码模式，按键触发警报！");
    } else {
      // A button or a wheel step is no typing slip, and unlike a key it reaches the window under
      // the pointer: no mode forgives it.
      if (seen.button) because("鼠标按键，触发警报！");
      if (any_key) keys_since_alarm = true;
      const auto verdict = window->step({typed, backspace, any_key, now});
      if (verdict == PasswordWindow::Verdict::SilentDisarm) {
        silent_disarm(params.app, trace);
        return;
      }
      // A window's end that an earlier alarm already answered raises nothing by itself.
      if (verdict == PasswordWindow::Verdict::Alarm && (alarms == 0 || keys_since_alarm)) {
        because(window->alarm_line());
      }
    }
    if (reason && alarms < kAlarmsPerArming) {
      if (may_raise() || power.resumed()) {
        trace(*reason);
        raise(*reason);
      } else {
        pending = true;
      }
    } else if (pending && may_raise()) {
      const std::string again = "持续活动，再次触发警报（第" + std::to_string(alarms + 1) + "次）";
      trace(again);
      raise(again);
    }
    power.settle();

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
