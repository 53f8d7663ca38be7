#include "guard/watch.h"

#include <algorithm>
#include <utility>

namespace lidward::guard {

namespace {

constexpr int64_t kMinDriftLimit = 100;  // pixels

int32_t wrapping_abs(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return static_cast<int32_t>(v < 0 ? 0u - u : u);
}

}  // namespace

int32_t manhattan_distance(Point a, Point b) {
  const auto dx = static_cast<int32_t>(static_cast<uint32_t>(a.x) - static_cast<uint32_t>(b.x));
  const auto dy = static_cast<int32_t>(static_cast<uint32_t>(a.y) - static_cast<uint32_t>(b.y));
  return static_cast<int32_t>(static_cast<uint32_t>(wrapping_abs(dx)) +
                              static_cast<uint32_t>(wrapping_abs(dy)));
}

Watch::Watch(WatchRules rules, Point at, std::chrono::nanoseconds start, Tracer trace)
    : rules_(std::move(rules)),
      trace_(std::move(trace)),
      follow_below_(rules_.threshold / 2),
      // The follow rule forgives any drift below half the threshold per poll; this far from
      // where watching began, the pointer raises the alarm however slowly it got there.
      drift_limit_(std::max<int64_t>(4 * int64_t{rules_.threshold}, kMinDriftLimit)),
      reference_(at),
      previous_(at),
      origin_(at),
      current_(at),
      next_instant_(start) {
  if (!rules_.password.empty()) {
    window_.emplace(rules_.password, rules_.disarm_mode, rules_.pw_window_secs, trace_);
  }
  typed_.reserve(43);
}

void Watch::because(std::string line) {
  if (!this_look_) this_look_ = std::move(line);
}

void Watch::sensor_event(std::string line, bool urgent) {
  urgent_ = urgent_ || urgent;
  because(std::move(line));
}

void Watch::close_instant(int32_t distance) {
  if (distance < follow_below_) reference_ = current_;
  previous_ = current_;
  motion_ = 0;
  next_instant_ += kPollInterval;
}

void Watch::look(const InputSample& seen, std::chrono::nanoseconds now) {
  if (now > next_instant_) {
    // The instants since the last look saw the pointer where it left it: the first of them
    // applies the rule, the others find nothing new.
    close_instant(manhattan_distance(current_, reference_));
    if (now > next_instant_) {
      next_instant_ += (now - next_instant_ + kPollInterval - std::chrono::nanoseconds{1}) /
                       kPollInterval * kPollInterval;
    }
  }
  // A failed cursor query reads as (0, 0).
  current_ = seen.cursor.value_or(Point{0, 0});
  motion_ += seen.motion;
  const int32_t distance = manhattan_distance(current_, reference_);
  // A path longer than the straight line went somewhere and came back since the last instant:
  // the pointer was at least half the detour beyond the farther of its two ends.
  const int64_t detour = std::max<int64_t>(0, motion_ - manhattan_distance(current_, previous_));
  int64_t reach = distance;
  if (detour > 0) {
    const int64_t farther = std::max(manhattan_distance(previous_, reference_), distance);
    reach = std::max(reach, farther + detour / 2);
  }
  if (now == next_instant_) close_instant(distance);
  if (reach > rules_.threshold) because("鼠标移动检测! distance=" + std::to_string(reach));
  if (const int64_t drift = manhattan_distance(current_, origin_); drift > drift_limit_) {
    because("鼠标累计移动检测! distance=" + std::to_string(drift));
  }
  // Whatever the password mode: leaving our armed surface is no typing.
  if (!seen.intrusion.empty()) because(seen.intrusion);

  typed_.clear();
  any_key_ = false;
  backspace_ = false;
  const auto press = [&](uint8_t code) {
    any_key_ = true;
    if (code >= vk::k0 && code <= vk::kZ) {
      typed_.push_back(static_cast<char>(code >= vk::kA ? code - vk::kA + 'a' : code));
      trace_("键入");
    } else if (code == vk::kBack) {
      backspace_ = true;
      trace_("退格键");
    } else if (code == vk::kSpace) {
      trace_("空格键");
    } else if (code == vk::kEnter) {
      trace_("Enter键");
    } else if (code >= vk::kF1 && code <= vk::kF12) {
      trace_("功能键 F" + std::to_string(code - vk::kF1 + 1));
    } else {
      trace_("方向键");
    }
  };
  // Keys in the order they came; those that came together (or held since before) in scan order.
  static const KeySnapshot kWatchedSet = [] {
    KeySnapshot k;
    for (const uint8_t code : vk::kWatched) k[code] = true;
    return k;
  }();
  KeySnapshot done;
  for (const uint8_t code : seen.pressed_in_order) {
    if (!kWatchedSet[code] || !seen.pressed[code] || done[code]) continue;
    done[code] = true;
    was_down_[code] = seen.keys[code];
    press(code);
  }
  for (const uint8_t code : vk::kWatched) {
    if (done[code]) continue;
    const bool is_down = seen.keys[code];
    const bool fresh = seen.pressed[code] || (is_down && !was_down_[code]);
    was_down_[code] = is_down;
    if (fresh) press(code);
  }
  // A key outside the watched set counts as a function key.
  if (seen.other_key) {
    any_key_ = true;
    trace_("其他键");
  }
  button_ = seen.button;
  if (button_) trace_("鼠标按键");
}

bool Watch::may_raise(std::chrono::nanoseconds now) const {
  return alarms_ < kAlarmsPerArming && (!last_alarm_ || now - *last_alarm_ >= kAlarmSpacing);
}

void Watch::raise(std::chrono::nanoseconds now) {
  ++alarms_;
  last_alarm_ = now;
  held_back_ = false;
  // What has been answered by this alarm is not counted again: the next one needs new activity.
  reference_ = previous_ = origin_ = current_;
  motion_ = 0;
  keys_since_alarm_ = false;
}

std::optional<std::chrono::nanoseconds> Watch::next_due() const {
  std::optional<std::chrono::nanoseconds> due = window_ ? window_->deadline() : std::nullopt;
  if (held_back_ && last_alarm_) {
    const std::chrono::nanoseconds spacing_end = *last_alarm_ + kAlarmSpacing;
    if (!due || spacing_end < *due) due = spacing_end;
  }
  return due;
}

Watch::Verdict Watch::verdict(std::chrono::nanoseconds now) {
  std::optional<std::string> seen = std::exchange(this_look_, std::nullopt);
  const bool urgent = std::exchange(urgent_, false);
  const auto also = [&](std::string line) {
    if (!seen) seen = std::move(line);
  };
  if (!window_) {
    // Without a password every key and button is the intruder's.
    if (any_key_ || button_) also("无密码模式，按键触发警报！");
  } else {
    // A button or a wheel step is no typing slip, and unlike a key it reaches the window under
    // the pointer: no mode forgives it.
    if (button_) also("鼠标按键，触发警报！");
    if (any_key_) keys_since_alarm_ = true;
    const auto said = window_->step({typed_, backspace_, any_key_, now});
    if (said == PasswordWindow::Verdict::SilentDisarm) return Verdict::End;
    // A window's end that an earlier alarm already answered raises nothing by itself.
    if (said == PasswordWindow::Verdict::Alarm && (alarms_ == 0 || keys_since_alarm_)) {
      also(window_->alarm_line());
    }
  }
  if (seen && alarms_ < kAlarmsPerArming) {
    if (!may_raise(now) && !urgent) {
      held_back_ = true;
      return Verdict::HoldBack;
    }
    reason_ = std::move(*seen);
  } else if (held_back_ && may_raise(now)) {
    reason_ = "持续活动，再次触发警报（第" + std::to_string(alarms_ + 1) + "次）";
  } else {
    return Verdict::Watch;
  }
  trace_(reason_);
  raise(now);
  return Verdict::Raise;
}

}  // namespace lidward::guard
