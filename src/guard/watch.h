#pragma once
// One arming's watching after its grace period, as a value its monitor thread owns: where the
// pointer was, which keys were down, the password window and the alarms so far. The monitor
// hands it what each wake brings and does what it answers; the rules live here alone.
//
// Each judgement is a look (judge input: the pointer, the keys, a button, another sensor's
// event), then, once the monitor has read ARMED again, a verdict: raise an alarm, hold it back
// while the spacing between alarms holds, end (the silent disarm), or watch on. The monitor looks
// whenever input arrives or something is due (next_due()), and how often it looks changes
// nothing: the rules of the 50 ms poll hold on a grid of instants 50 ms apart from the end of
// the grace period. An instant that passed without a look saw the pointer where the last look
// left it; each look judges the pointer at once as the poll at the next instant would.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "guard/password_window.h"
#include "guard/trace.h"
#include "platform/input_probe.h"

namespace lidward::guard {

// The grid of the poll whose rules the watch keeps.
inline constexpr std::chrono::milliseconds kPollInterval{50};
// Alarms after the first: at least this far apart, and this many per arming at most.
inline constexpr std::chrono::seconds kAlarmSpacing{30};
inline constexpr int kAlarmsPerArming = 10;

struct WatchRules {
  int32_t threshold = 30;
  std::string password;  // empty: no-password mode
  DisarmMode disarm_mode = DisarmMode::Lenient;
  uint8_t pw_window_secs = 3;
};

// |dx| + |dy| in wrapping signed 32-bit arithmetic.
int32_t manhattan_distance(Point a, Point b);

class Watch {
 public:
  enum class Verdict {
    Watch,     // nothing to do
    Raise,     // raise an alarm now; reason() says why (already traced)
    HoldBack,  // an alarm is due, but the spacing holds it back: it comes when the spacing ends
    End,       // the password was typed: the silent disarm, and the monitor ends
  };

  // `at`: the pointer at `start`, the end of the grace period, where watching begins.
  Watch(WatchRules rules, Point at, std::chrono::nanoseconds start, Tracer trace);

  // Judge input: one sample at `now`. Writes the trace lines of the keys and buttons.
  void look(const InputSample& seen, std::chrono::nanoseconds now);
  // An event of another sensor (a port whose latched events wake the monitor as input does) that
  // is an intrusion by itself, with its trace line: judged with the look it came with. `urgent`:
  // raised even while the spacing between alarms holds.
  void sensor_event(std::string line, bool urgent = false);
  // After a look: what the monitor does now. A Raise has been counted already.
  Verdict verdict(std::chrono::nanoseconds now);

  // When a verdict falls due without input: a password window's end, or the end of the spacing
  // that holds an alarm back. Nothing: only input can bring one.
  std::optional<std::chrono::nanoseconds> next_due() const;

  const std::string& reason() const { return reason_; }
  int alarms() const { return alarms_; }

 private:
  void because(std::string line);
  // The poll's rule at the grid's next instant: the reference follows a pointer that moved
  // little since the instant before, which is where the next path starts.
  void close_instant(int32_t distance);
  void raise(std::chrono::nanoseconds now);
  bool may_raise(std::chrono::nanoseconds now) const;

  const WatchRules rules_;
  const Tracer trace_;
  const int32_t follow_below_;
  const int64_t drift_limit_;
  std::optional<PasswordWindow> window_;

  // The pointer: measured from `reference`, which follows it while it moves little; the path
  // since the grid's last instant (`motion`) goes from `previous`; `origin` is where watching
  // began, or where the last alarm left it.
  Point reference_;
  Point previous_;
  Point origin_;
  Point current_;
  int64_t motion_ = 0;
  std::chrono::nanoseconds next_instant_;
  std::array<bool, 256> was_down_{};

  // This look's keys, for the verdict.
  std::string typed_;
  bool backspace_ = false;
  bool any_key_ = false;
  bool button_ = false;
  // The first reason for an alarm seen in this look, and whether one of them may not wait.
  std::optional<std::string> this_look_;
  bool urgent_ = false;

  // The guard keeps watching after an alarm: activity goes on raising alarms, spaced out and
  // counted, so an intruder who carries on is photographed again but the owner's inbox is not
  // flooded. Activity while the spacing holds is remembered and raises the next one.
  int alarms_ = 0;
  std::optional<std::chrono::nanoseconds> last_alarm_;
  bool held_back_ = false;
  // The password window keeps its state across an alarm (the owner may be typing), so only keys
  // that came after the last alarm can make its verdict raise the next one.
  bool keys_since_alarm_ = false;
  std::string reason_;
};

}  // namespace lidward::guard
