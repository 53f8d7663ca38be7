#include "guard/monitor.h"

#include <algorithm>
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

// How often the holds are confirmed while they may have been taken.
constexpr std::chrono::seconds kHoldCheck{1};

// The keyboard and pointer holds of one monitor, shared with the alarms it raises: taken at the
// monitor's start and confirmed once a second while something may have taken them: input (a
// click may open a menu of ours, which takes both until it closes), a lock's hand-over, a hold
// that failed; an armed guard that nothing touches asks nothing. Let go by an alarm for the
// lock's hand-over and taken back by it at once when the lock did not answer (one that answered
// has them, or is about to take them: the next check comes a full interval later); let go for
// good when the monitor ends, however it ends, unless a new arming holds them by then. A failure
// and every change after it are logged.
class HeldInput : public std::enable_shared_from_this<HeldInput> {
 public:
  // `wake`: the monitor's, so that the check after a lock's hand-over is counted from then.
  HeldInput(shell::AppHandle app, std::function<void()> wake)
      : app_(std::move(app)), wake_(std::move(wake)) {}
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  // `between` runs between the two requests, each of which may wait a second for a busy UI thread.
  void keep(std::chrono::nanoseconds now, bool input, const std::function<void()>& between) {
    std::lock_guard lock(mu_);
    at_risk_ = at_risk_ || input;
    if (!app_ || ended_ || handing_over_ > 0 || !at_risk_) return;
    if (restart_interval_) {
      restart_interval_ = false;
      last_ = now;
      return;
    }
    if (last_ && now - *last_ < kHoldCheck) return;
    last_ = now;
    const bool keys = note(keyboard_, app_->hold_keyboard(true));
    between();
    const bool pointer = note(pointer_, app_->hold_pointer(true));
    at_risk_ = !keys || !pointer;
  }

  // When keep() next has something to do; nothing until input or a hand-over makes it.
  std::optional<std::chrono::nanoseconds> next_check() {
    std::lock_guard lock(mu_);
    if (!app_ || ended_ || handing_over_ > 0 || restart_interval_ || !at_risk_) {
      return std::nullopt;
    }
    if (!last_) return std::chrono::nanoseconds{0};
    return *last_ + kHoldCheck;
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
  // monitor's next check (keys typed meanwhile would reach the focused program). Under the lock
  // that end() takes, so nothing is held again once the monitor has ended.
  void handed_over(bool locked) {
    std::lock_guard lock(mu_);
    --handing_over_;
    at_risk_ = true;
    if (locked) {
      restart_interval_ = true;
      if (wake_) wake_();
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

  static bool note(Device& d, const Result<void>& held) {
    // A grab that works from the start is the rule and goes unsaid.
    const bool unchanged = d.known ? held.ok() == d.held : held.ok();
    d.known = true;
    d.held = held.ok();
    if (!unchanged) {
      debug_log(d.held ? std::string(d.name) + " grab: held"
                       : std::string(d.name) + " grab failed, " + d.at_risk + ": " + held.error());
    }
    return d.held;
  }

  std::mutex mu_;
  shell::AppHandle app_;
  std::function<void()> wake_;
  int handing_over_ = 0;
  bool restart_interval_ = false;
  bool at_risk_ = true;  // the first check confirms what the start took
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

}  // namespace

int32_t movement_threshold(uint32_t sensitivity) {
  return static_cast<int32_t>(60u - 10u * sensitivity);
}

void run_monitor(const MonitorParams& params, const Platform& platform, const Options& options,
                 ClockTicket& ticket) {
  using std::chrono::nanoseconds;
  InputProbe& input = platform.input;
  Clock& clock = platform.clock;
  const Tracer trace(options.trace);
  // A disarm since this monitor's arming counts as ARMED false, even when the guard is armed again.
  const auto armed = [&] { return still_armed(params.generation); };
  const auto beat = [&] { beat_watch(params.generation); };

  // What ends the monitor's wait before its next deadline: input, a disarm, a lock's hand-over,
  // an event of another sensor (the lid and the power supply, below), which reaches the watch as
  // a reason of its own.
  const std::function<void()> wake = ticket.waker();
  const std::unique_ptr<Subscription> hears_input = input.watch(wake);
  const std::unique_ptr<Subscription> hears_disarm = wake_at_disarm(wake);

  // Typed keys and clicks reach no other program while armed: the owner types the password blind.
  const auto held = std::make_shared<HeldInput>(params.app, wake);
  const HoldEnd hold_end(held);
  held->keep(clock.now(), false, beat);
  // A failed query leaves the point as it was: (0, 0) at first, then the first query's value.
  // The sample at the end of the grace period also drops what the adapter latched during it.
  Point reference{0, 0};
  reference = input.sample({}).cursor.value_or(reference);
  // Slept in steps of a beat, so the watch keeps hearing from us. The holds are confirmed at its
  // end: meanwhile the window has gone, and the page process with its hold of the keyboard.
  for (nanoseconds left = kGracePeriod; left > nanoseconds{0};) {
    const nanoseconds step =
        std::min<nanoseconds>(left, watch_beat_every().value_or(kGracePeriod));
    beat();
    ticket.sleep_for(step);
    left -= step;
    held->keep(clock.now(), true, beat);
  }
  reference = input.sample({}).cursor.value_or(reference);
  if (!armed()) return;
  Watch watch({params.threshold, params.password, params.disarm_mode, params.pw_window_secs},
              reference, clock.now(), trace);
  // The lid and the power supply, watched from here to the monitor's end (power_alarms.h).
  PowerAlarms power(platform.power, params.power, trace, wake);
  // When the looks before an intrusion's began, for the latency trace: monotonic time, not the
  // guard's clock.
  const bool tracing = alarm_trace::enabled();
  alarm_trace::TimePoint looked = tracing ? std::chrono::steady_clock::now()
                                          : alarm_trace::TimePoint{};
  alarm_trace::TimePoint looked_before = looked;
  std::optional<nanoseconds> last_beat;
  bool woken = false;

  for (;;) {
    if (tracing) {
      looked_before = looked;
      looked = std::chrono::steady_clock::now();
    }
    const InputSample seen = input.sample(vk::kWatched);
    const nanoseconds now = clock.now();
    // The beat rides on a look that comes anyway once half its interval has passed.
    const std::optional<std::chrono::milliseconds> beat_every = watch_beat_every();
    if (!last_beat || (beat_every && now - *last_beat >= *beat_every / 2)) {
      beat();
      last_beat = now;
    }
    held->keep(now, woken || !hears_input, beat);
    watch.look(seen, now);
    if (std::optional<std::string> why = power.poll(now)) {
      // Back from a suspend: the time it slept stands in for the spacing.
      watch.sensor_event(std::move(*why), power.resumed());
    }
    if (!armed()) return;
    switch (watch.verdict(now)) {
      case Watch::Verdict::End:
        silent_disarm(params.app, trace);
        return;
      case Watch::Verdict::Raise: {
        const uint32_t trace_id = alarm_trace::next_id();
        alarm_trace::mark_at(trace_id, "poll-before", looked_before);
        alarm_trace::mark_at(trace_id, "poll", looked);
        show_guard_state(params.app, GuardShown::Alarm, params.generation);
        start_alarm(params, platform, options, held, trace_id, power.cause(watch.reason()));
        break;
      }
      case Watch::Verdict::HoldBack:
      case Watch::Verdict::Watch:
        break;
    }
    power.settle();
    // Until input comes or something falls due. An adapter that hears no input is sampled as
    // the poll did.
    nanoseconds due = now + nanoseconds{hears_input ? kQuietLook : kPollInterval};
    if (beat_every) due = std::min(due, *last_beat + nanoseconds{*beat_every});
    if (const auto d = held->next_check()) due = std::min(due, *d);
    if (const auto d = watch.next_due()) due = std::min(due, *d);
    if (const auto d = power.next_due()) due = std::min(due, *d);
    woken = ticket.wait_for(std::max(due - clock.now(), nanoseconds{0}));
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
