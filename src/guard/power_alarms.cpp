#include "guard/power_alarms.h"

#include <utility>

namespace lidward::guard {

PowerAlarms::PowerAlarms(PowerWatch& watch, PowerWatchWhat what, Tracer trace,
                         std::function<void()> wake)
    : trace_(std::move(trace)) {
  if (what.lid || what.power) session_ = watch.watch(what, std::move(wake));
}

std::optional<std::string> PowerAlarms::poll(std::chrono::nanoseconds now) {
  resumed_ = false;
  if (!session_) return std::nullopt;
  const PowerEvents e = session_->take();
  std::optional<std::string> reason;
  const auto because = [&](const char* line) {
    if (!reason) reason = line;
  };
  // Both in one look: the suspend is over, and the resume is what is left to answer.
  if (e.sleeping && !e.resumed) {
    trace_("系统即将休眠");
    sleeping_ = asleep_ = true;
    lid_closed_at_.reset();
    because("系统即将休眠（合盖或睡眠），触发警报！");
  }
  if (e.resumed) {
    trace_("系统从休眠中恢复");
    asleep_ = false;
    resumed_ = true;
    because("从休眠中恢复，仍在布防，再次触发警报！");
  }
  if (e.unplugged) {
    trace_("外接电源断开");
    because("外接电源被拔掉，触发警报！");
  }
  if (e.lid_closed && !asleep_) {
    trace_("笔记本盖子合上");
    if (!lid_closed_at_) lid_closed_at_ = now;
  }
  if (lid_closed_at_ && now - *lid_closed_at_ >= kLidSettle) {
    lid_closed_at_.reset();
    because("笔记本合盖检测，触发警报！");
  }
  return reason;
}

AlarmCause PowerAlarms::cause(std::string trigger) {
  AlarmCause c;
  c.trigger = std::move(trigger);
  if (std::exchange(sleeping_, false)) {
    c.before_sleep = true;
    c.secured = [weak = std::weak_ptr<PowerSession>(session_)] {
      if (auto s = weak.lock()) s->let_sleep();
    };
  }
  return c;
}

std::optional<std::chrono::nanoseconds> PowerAlarms::next_due() const {
  if (!lid_closed_at_) return std::nullopt;
  return *lid_closed_at_ + kLidSettle;
}

void PowerAlarms::settle() {
  if (std::exchange(sleeping_, false)) session_->let_sleep();
}

}  // namespace lidward::guard
