// After the first alarm the guard keeps watching: activity that goes on raises further alarms,
// spaced and counted per arming, and what one alarm answered never raises the next by itself.
#include <functional>
#include <ostream>

#include "guard_harness.h"

namespace lidward::testing {
namespace {

using namespace vk;

// Polls are 50 ms apart: 600 polls make the 30 s spacing.
constexpr int kSpacingPolls = 600;

struct Activity {
  const char* name;
  std::string password;
  uint8_t mode = 1;
  int polls;
  std::function<void(int poll, FakeInput&)> at_poll;  // what happens before poll `poll`
  std::vector<int> alarm_polls;
};

void PrintTo(const Activity& a, std::ostream* os) { *os << a.name; }

std::vector<int> every_spacing(int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(2 + i * kSpacingPolls);
  return out;
}

const Activity kActivities[] = {
    {"KeysThatGoOnAlarmEveryThirtySecondsTenTimesAtMost", "", 1, 8000,
     [](int, FakeInput& in) { in.tap(key('a')); }, every_spacing(guard::kAlarmsPerArming)},
    {"OneKeyOneAlarm", "", 1, 2000,
     [](int p, FakeInput& in) {
       if (p == 2) in.tap(key('a'));
     },
     {2}},
    // Activity while the spacing holds is not forgotten: it raises the next alarm on time.
    {"ActivityInTheQuietTimeAlarmsWhenItEnds", "", 1, 2000,
     [](int p, FakeInput& in) {
       if (p == 2 || p == 200) in.tap(key('a'));
     },
     {2, 2 + kSpacingPolls}},
    {"ActivityAfterTheQuietTimeAlarmsAtOnce", "", 1, 2000,
     [](int p, FakeInput& in) {
       if (p == 2 || p == 900) in.tap(kSpace);
     },
     {2, 900}},
    // The cursor that jumped once and stays there has been answered.
    {"OneJumpThenStillOneAlarm", "", 1, 2000,
     [](int p, FakeInput& in) {
       if (p == 2) in.set_cursor({500, 500});
     },
     {2}},
    {"SlowDriftAfterAnAlarmCountsFromWhereItWas", "", 1, 2000,
     [](int p, FakeInput& in) {
       if (p == 2) in.set_cursor({500, 500});
       // 10 px every poll from poll 700 on: below the follow rule, beyond the drift limit by 712.
       if (p >= 700 && p <= 712) in.set_cursor({500 + 10 * (p - 699), 500});
     },
     {2, 712}},
    {"StrictWrongEntriesGoOnAlarming", "ab", 2, 1300,
     [](int p, FakeInput& in) {
       if (p % 100 == 2) in.tap(key('x'));
     },
     {2, 602, 1202}},
    // Lenient mode forgives a lone function key after an alarm as it did before it.
    {"LenientFunctionKeysAfterAnAlarmStayForgiven", "ab", 1, 2000,
     [](int p, FakeInput& in) {
       if (p == 2) in.set_cursor({500, 500});
       if (p > 2 && p % 50 == 0) in.tap(kF1);
     },
     {2}},
};

class Repeats : public GuardHarness, public ::testing::WithParamInterface<Activity> {
 protected:
  std::vector<int> alarm_polls() {
    std::vector<int> out;
    for (const auto& line : trace()) {
      if (line.ends_with(" <alarm>")) out.push_back(std::stoi(line));
    }
    return out;
  }
};

TEST_P(Repeats, AlarmsFallWhereExpected) {
  const Activity& a = GetParam();
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = a.password;
  c.disarmMode = a.mode;
  set_config(c);
  input.set_cursor({100, 100});
  arm();
  ASSERT_TRUE(clock.advance(2999ms));
  for (int p = 1; p <= a.polls; ++p) {
    // The first poll shares its instant with the end of the grace period, which drops what came
    // before: activity starts at the second.
    if (p > 1) a.at_poll(p, input);
    poll = p;
    ASSERT_TRUE(clock.advance(p == 1 ? 1ms : 50ms));
  }
  EXPECT_EQ(alarm_polls(), a.alarm_polls) << ::testing::PrintToString(trace());
  EXPECT_TRUE(ARMED.load());
}

INSTANTIATE_TEST_SUITE_P(Monitor, Repeats, ::testing::ValuesIn(kActivities),
                         [](const auto& p) { return std::string(p.param.name); });

// The owner can still disarm silently after alarms, and the keyboard is held only while armed.
TEST_F(GuardHarness, SilentDisarmAfterAnAlarmAndTheGrabFollowsTheArming) {
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = "ab";
  set_config(c);
  input.set_cursor({100, 100});
  arm();
  to_first_poll();
  EXPECT_TRUE(app->keyboard().held);
  input.set_cursor({400, 100});
  next_poll();
  ASSERT_EQ(alarms.load(), 1);
  input.tap(key('a'));
  next_poll();
  input.tap(key('b'));
  next_poll();
  EXPECT_FALSE(ARMED.load());
  EXPECT_FALSE(app->keyboard().held);
}

}  // namespace
}  // namespace lidward::testing
