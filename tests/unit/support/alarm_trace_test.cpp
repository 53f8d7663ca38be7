#include <gtest/gtest.h>

#include "support/alarm_trace.h"

namespace lidward {
namespace {

TEST(AlarmTrace, TagsCarryTheIdAndNothingElseReadsAsOne) {
  EXPECT_EQ(alarm_trace::tag(0), "");
  EXPECT_EQ(alarm_trace::tag(7), "/*alarm-trace 7*/");
  const struct {
    const char* script;
    uint32_t id;
  } cases[] = {
      {"/*alarm-trace 7*/window.x();", 7},
      {"/*alarm-trace 4294967295*/", 4294967295u},
      {"window.x();", 0},
      {"", 0},
      {"/*alarm-trace */x", 0},
      {"/*alarm-trace 7x*/", 0},
      {"/*alarm-trace 7", 0},
      {"/*alarm-trace 99999999999*/", 0},
      {" /*alarm-trace 7*/", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(alarm_trace::tagged(c.script), c.id) << c.script;
}

TEST(AlarmTrace, TheEmittingAlarmIsThatOfTheInnermostScope) {
  EXPECT_EQ(alarm_trace::emitting(), 0u);
  {
    alarm_trace::Emitting outer(3);
    EXPECT_EQ(alarm_trace::emitting(), 3u);
    {
      alarm_trace::Emitting inner(5);
      EXPECT_EQ(alarm_trace::emitting(), 5u);
    }
    EXPECT_EQ(alarm_trace::emitting(), 3u);
  }
  EXPECT_EQ(alarm_trace::emitting(), 0u);
}

}  // namespace
}  // namespace lidward
