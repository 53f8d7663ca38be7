#pragma once
// The alarm's latency trace: "alarm-trace <id> <part> <monotonic ms>" in the diagnostic log, one
// line per part of an alarm's way from the poll that saw the intruder to the page, written only
// at debug level (LIDWARD_DEBUG=1 in the environment). The lines of one alarm share its id across
// threads and across the page process (the monotonic clock is the machine's), so a script can
// read the parts of the latency from a run. Off, each call is a test of one flag.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace lidward::alarm_trace {

using TimePoint = std::chrono::steady_clock::time_point;

// LIDWARD_DEBUG=1, read once.
bool enabled();

// A new alarm id, unique in this process; 0 (nothing is traced for it) when tracing is off.
uint32_t next_id();

// One line for `part` of alarm `id`, now or at `at`; nothing for id 0.
void mark(uint32_t id, std::string_view part);
void mark_at(uint32_t id, std::string_view part, TimePoint at);

// The alarm whose event this thread emits while the scope lives: the shell traces that event's
// way to the page under the id, carried in its script (tag()).
class Emitting {
 public:
  explicit Emitting(uint32_t id);
  ~Emitting();
  Emitting(const Emitting&) = delete;
  Emitting& operator=(const Emitting&) = delete;

 private:
  uint32_t outer_;
};
// 0 outside an Emitting scope.
uint32_t emitting();

// A script comment naming the alarm ("/*alarm-trace 7*/"), put before an event's script so that
// the id travels with it; empty for id 0.
std::string tag(uint32_t id);
// The alarm a script was tagged with; 0 for an untagged one.
uint32_t tagged(std::string_view script);

}  // namespace lidward::alarm_trace
