// The watch alone, without a monitor thread: how often it looks changes nothing, and another
// sensor's event is a reason of its own.
#include "guard/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lidward::guard {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

Watch watch_at_origin(std::vector<std::string>* lines = nullptr) {
  return Watch({30, "", DisarmMode::Lenient, 3}, Point{0, 0}, 0ms,
               Tracer([lines](std::string_view l) {
                 if (lines) lines->emplace_back(l);
               }));
}

InputSample at(int32_t x, uint32_t motion = 0) {
  InputSample s;
  s.cursor = Point{x, 0};
  s.motion = motion;
  return s;
}

// A pointer moving at one speed, looked at on the poll's instants alone or every few
// milliseconds between them: the same verdict, and an alarm no later than the poll's.
TEST(Watch, HowOftenItLooksChangesNothing) {
  struct Case {
    int px_per_poll;
    std::optional<milliseconds> poll_alarms_at;  // at sensitivity 3: 30 px, following below 15
  };
  const Case cases[] = {{20, 100ms}, {14, std::nullopt}, {35, 50ms}};
  for (const Case& c : cases) {
    for (const milliseconds every : {50ms, 25ms, 10ms, 7ms, 1ms}) {
      SCOPED_TRACE(std::to_string(c.px_per_poll) + " px per poll, a look every " +
                   std::to_string(every.count()) + " ms");
      Watch w = watch_at_origin();
      w.look(at(0), 0ms);
      ASSERT_EQ(w.verdict(0ms), Watch::Verdict::Watch);
      std::optional<milliseconds> alarmed;
      int32_t was = 0;
      for (milliseconds t = every; t <= 300ms && !alarmed; t += every) {
        const auto x = static_cast<int32_t>(c.px_per_poll * t.count() / 50);
        w.look(at(x, static_cast<uint32_t>(x - was)), t);
        was = x;
        if (w.verdict(t) == Watch::Verdict::Raise) alarmed = t;
      }
      EXPECT_EQ(alarmed.has_value(), c.poll_alarms_at.has_value());
      if (alarmed && c.poll_alarms_at) {
        EXPECT_LE(*alarmed, *c.poll_alarms_at);
        EXPECT_GT(*alarmed, *c.poll_alarms_at - 50ms);
      }
    }
  }
}

// Another sensor's event raises the alarm by itself; while the spacing holds it waits, unless it
// may not.
TEST(Watch, AnotherSensorsEventIsAReasonOfItsOwn) {
  std::vector<std::string> lines;
  Watch w = watch_at_origin(&lines);
  w.look(at(0), 1s);
  w.sensor_event("合盖检测");
  EXPECT_EQ(w.verdict(1s), Watch::Verdict::Raise);
  EXPECT_EQ(w.reason(), "合盖检测");
  w.look(at(0), 2s);
  w.sensor_event("电源断开");
  EXPECT_EQ(w.verdict(2s), Watch::Verdict::HoldBack);
  EXPECT_EQ(w.next_due(), 1s + kAlarmSpacing);
  w.look(at(0), 3s);
  w.sensor_event("唤醒", true);
  EXPECT_EQ(w.verdict(3s), Watch::Verdict::Raise);
  EXPECT_EQ(w.alarms(), 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"[Corvix] 合盖检测", "[Corvix] 唤醒"}));
}

}  // namespace
}  // namespace lidward::guard
