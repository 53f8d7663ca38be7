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
    // A click is never forgiven, in lenient mode neither.
    {"LenientClicksGoOnAlarming", "ab", 1, 1300,
     [](int p, FakeInput& in) {
       if (p % 100 == 2) in.press_button();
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

// The alarm runs beside the monitor: the polls, the holds and the silent disarm go on while it
// does, and the keyboard and the pointer are held only while armed.
TEST_F(GuardHarness, TheWatchingAndTheHoldsGoOnWhileAnAlarmRuns) {
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = "ab";
  set_config(c);
  during_alarm = [](guard::AlarmRun& run) { run.ticket.sleep_for(10s); };
  input.set_cursor({100, 100});
  arm();
  to_first_poll();
  EXPECT_TRUE(app->keyboard().held);
  EXPECT_TRUE(app->pointer().held);
  input.set_cursor({400, 100});
  next_poll();
  ASSERT_EQ(alarms.load(), 1);
  const size_t queries = input.key_queries();
  for (int i = 0; i < 20; ++i) next_poll();
  EXPECT_EQ(input.key_queries(), queries + 20);
  EXPECT_EQ(clock.enrolled(), 2u);  // the monitor and its alarm
  EXPECT_TRUE(app->keyboard().held);
  EXPECT_TRUE(app->pointer().held);
  input.tap(key('a'));
  next_poll();
  input.tap(key('b'));
  next_poll();
  EXPECT_FALSE(ARMED.load());
  EXPECT_FALSE(app->keyboard().held);
  EXPECT_FALSE(app->pointer().held);
  EXPECT_EQ(clock.enrolled(), 1u);
  ASSERT_TRUE(clock.advance(10s));
  EXPECT_EQ(clock.enrolled(), 0u);
}

// The lock's hand-over lets go of both; a lock that did not answer gets them taken back at once,
// before the monitor polls again; one that did keeps them until the next check, a second later.
TEST_F(GuardHarness, TheLockHandOverTakesBackAtOnceOnlyWhenTheLockFailed) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    set_disarmed();
    ASSERT_TRUE(clock.advance(1s));
    ASSERT_EQ(clock.enrolled(), 0u);
    std::atomic<bool> let_go{false};
    during_alarm = [&](guard::AlarmRun& run) {
      run.hand_over.release();
      let_go = !app->keyboard().held && !app->pointer().held;
      run.hand_over.done(locked);
    };
    input.set_cursor({100, 100});
    arm();
    to_first_poll();
    input.set_cursor({400, 100});
    next_poll();
    ASSERT_EQ(alarms.load(), locked ? 2 : 1);
    EXPECT_TRUE(let_go.load());
    EXPECT_EQ(app->keyboard().held, !locked);
    EXPECT_EQ(app->pointer().held, !locked);
    next_poll();
    EXPECT_EQ(app->keyboard().held, !locked);
    for (int i = 0; i < 20; ++i) next_poll();
    EXPECT_TRUE(app->keyboard().held);
    EXPECT_TRUE(app->pointer().held);
  }
}

// The arming is watched from a process of its own while it lasts: the monitor beats every poll
// (and through the grace period); a second arming keeps the watch; a disarm ends it.
TEST_F(GuardHarness, TheArmingIsWatchedWhileItLasts) {
  arm();
  EXPECT_EQ(station.watches().started, 1);
  EXPECT_EQ(station.watches().live, 1);
  to_first_poll();
  const int at_first_poll = station.watches().beats;
  EXPECT_GE(at_first_poll, 6);  // the grace period is slept in steps of half a second at most
  for (int i = 0; i < 10; ++i) next_poll();
  EXPECT_GE(station.watches().beats, at_first_poll + 10);
  arm();
  EXPECT_EQ(station.watches().started, 1);
  ASSERT_TRUE(disarm_guard(app, std::nullopt, platform).ok());
  EXPECT_EQ(station.watches().live, 0);
  EXPECT_EQ(station.watches().stood_down, 0);
}

}  // namespace
}  // namespace lidward::testing
