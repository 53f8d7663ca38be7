// The lid and the power supply while armed: their events raise alarms the input's way (spaced and
// counted), a suspend waits for the alarm before it and no longer, the resume raises again at
// once, a closed lid waits a second for the suspend that usually follows, and the switches and
// the disarm silence them.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "guard_harness.h"

namespace lidward::testing {
namespace {

constexpr int kSpacingPolls = 600;  // 30 s of 50 ms polls
constexpr int kLidPolls = 20;       // guard::kLidSettle

// What happens before a poll.
struct At {
  int poll;
  const char* what;  // "sleep", "resume", "lid", "unplug", "move"
};

// An alarm as the monitor raised it.
struct Raised {
  int poll;
  bool before_sleep;
  std::string trigger;  // how it starts
};

void PrintTo(const Raised& r, std::ostream* os) {
  *os << r.poll << (r.before_sleep ? " before sleep " : " ") << r.trigger;
}

struct Story {
  const char* name;
  std::vector<At> events;
  int polls;
  std::vector<Raised> alarms;
};

void PrintTo(const Story& s, std::ostream* os) { *os << s.name; }

const std::string kSleep = "系统即将休眠";
const std::string kResume = "从休眠中恢复";
const std::string kUnplug = "外接电源被拔掉";
const std::string kLid = "笔记本合盖检测";
const std::string kMove = "鼠标移动检测";
const std::string kAgain = "持续活动";

const Story kStories[] = {
    {"ASuspendAlarmsBeforeItAndTheResumeAgainAtOnce",
     {{2, "sleep"}, {40, "resume"}},
     100,
     {{2, true, kSleep}, {40, false, kResume}}},
    {"PullingTheChargerAlarms", {{2, "unplug"}}, 100, {{2, false, kUnplug}}},
    {"UnpluggedInTheQuietTimeAlarmsWhenItEnds",
     {{2, "move"}, {100, "unplug"}},
     800,
     {{2, false, kMove}, {2 + kSpacingPolls, false, kAgain}}},
    // The quiet time holds for the suspend too: the machine sleeps at once, and its resume is
    // answered.
    {"ASuspendInTheQuietTimeSleepsAtOnceAndTheResumeAlarms",
     {{2, "unplug"}, {100, "sleep"}, {150, "resume"}},
     300,
     {{2, false, kUnplug}, {150, false, kResume}}},
    {"AClosedLidThatDoesNotSuspendAlarmsASecondLater",
     {{2, "lid"}},
     100,
     {{2 + kLidPolls, false, kLid}}},
    {"ALidClosedThenASuspendIsOneAlarmBeforeTheSleep",
     {{2, "lid"}, {5, "sleep"}, {60, "resume"}},
     100,
     {{5, true, kSleep}, {60, false, kResume}}},
    // While asleep the lid's closing is the suspend's.
    {"ALidClosedDuringTheSuspendAddsNothing", {{2, "sleep"}, {3, "lid"}}, 100, {{2, true, kSleep}}},
};

class PowerStories : public GuardHarness, public ::testing::WithParamInterface<Story> {
 protected:
  void SetUp() override {
    GuardHarness::SetUp();
    // As the real alarm does: the machine may sleep once the lock and the event are out.
    during_alarm = [this](guard::AlarmRun& run) {
      {
        std::lock_guard lock(mu);
        raised.push_back({poll.load(), run.cause.before_sleep, run.cause.trigger});
        holding_in_alarm.push_back(power.counts().holding);
      }
      if (run.cause.secured) run.cause.secured();
    };
  }

  // Plays `events` over `polls` polls after the grace period.
  void play(const std::vector<At>& story, int polls) {
    input.set_cursor({100, 100});
    arm();
    ASSERT_TRUE(clock.advance(2999ms));
    for (int p = 1; p <= polls; ++p) {
      for (const At& e : story) {
        if (e.poll != p) continue;
        const std::string what = e.what;
        PowerEvents fired;
        fired.sleeping = what == "sleep";
        fired.resumed = what == "resume";
        fired.lid_closed = what == "lid";
        fired.unplugged = what == "unplug";
        if (what == "move") {
          input.set_cursor({400 + p, 100});
        } else {
          power.fire(fired);
        }
      }
      poll = p;
      ASSERT_TRUE(clock.advance(p == 1 ? 1ms : 50ms));
    }
  }

  std::vector<Raised> alarms_raised() {
    std::lock_guard lock(mu);
    return raised;
  }

  std::vector<Raised> raised;
  std::vector<int> holding_in_alarm;
};

TEST_P(PowerStories, AlarmsFallWhereExpected) {
  const Story& s = GetParam();
  play(s.events, s.polls);
  const std::vector<Raised> got = alarms_raised();
  // Only the trigger's start is compared: the line goes on with the details.
  bool same = got.size() == s.alarms.size();
  for (size_t i = 0; same && i < got.size(); ++i) {
    same = got[i].poll == s.alarms[i].poll && got[i].before_sleep == s.alarms[i].before_sleep &&
           got[i].trigger.starts_with(s.alarms[i].trigger);
  }
  EXPECT_TRUE(same) << ::testing::PrintToString(got) << " instead of "
                    << ::testing::PrintToString(s.alarms) << "; "
                    << ::testing::PrintToString(trace());
  // Every suspend was let go: by its alarm, or at once where none came.
  EXPECT_EQ(power.counts().holding, 0);
  EXPECT_TRUE(ARMED.load());
}

INSTANTIATE_TEST_SUITE_P(Monitor, PowerStories, ::testing::ValuesIn(kStories),
                         [](const auto& p) { return std::string(p.param.name); });

// The alarm before a suspend starts while the machine still waits for it, and lets it go: the
// machine sleeps as soon as the alarm is out, not at the adapter's limit.
TEST_F(PowerStories, TheSuspendWaitsForItsAlarmAndNoLonger) {
  play({{2, "sleep"}}, 3);
  ASSERT_EQ(alarms_raised().size(), 1u);
  EXPECT_EQ(holding_in_alarm, std::vector<int>{1});
  EXPECT_EQ(power.counts().holding, 0);
  EXPECT_EQ(power.counts().let_go, 1);
  // The trace says what fired.
  const std::vector<std::string> traced = trace();
  EXPECT_NE(std::find(traced.begin(), traced.end(), "2 系统即将休眠（合盖或睡眠），触发警报！"),
            traced.end())
      << ::testing::PrintToString(traced);
}

// Switches off: what they cover is not watched, and raises nothing; both off, nothing is.
TEST_F(PowerStories, SwitchesOffMeanNothingFires) {
  const std::vector<At> everything = {{2, "unplug"}, {3, "lid"}, {40, "sleep"}, {60, "resume"}};
  struct Case {
    const char* name;
    bool lid, unplug;
    int watches;
    std::vector<int> alarm_polls;
  } cases[] = {
      {"lid off", false, true, 1, {2}},
      // The lid's alarm comes a second after it closed; the suspend in its quiet time goes ahead.
      {"power off", true, false, 1, {23, 60}},
      {"both off", false, false, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set_disarmed();
    ASSERT_TRUE(clock.advance(1s));
    const int started = power.counts().started;
    {
      std::lock_guard lock(mu);
      raised.clear();
    }
    GuardConfig c = GuardConfig::defaults();
    c.alarmOnLidClose = k.lid;
    c.alarmOnUnplug = k.unplug;
    set_config(c);
    play(everything, 100);
    EXPECT_EQ(power.counts().started - started, k.watches);
    EXPECT_EQ(power.counts().holding, 0);
    std::vector<int> polls;
    for (const Raised& r : alarms_raised()) polls.push_back(r.poll);
    EXPECT_EQ(polls, k.alarm_polls);
  }
}

// A disarmed guard watches nothing: the watch ends with the arming, and later events raise no
// alarm.
TEST_F(PowerStories, ADisarmedGuardWatchesNothing) {
  play({}, 2);
  EXPECT_EQ(power.counts().live, 1);
  ASSERT_TRUE(disarm_guard(app, std::nullopt, platform).ok());
  next_poll();
  EXPECT_EQ(power.counts().live, 0);
  for (const char* what : {"sleep", "unplug", "lid", "resume"}) {
    PowerEvents e;
    e.sleeping = std::string(what) == "sleep";
    e.unplugged = std::string(what) == "unplug";
    e.lid_closed = std::string(what) == "lid";
    e.resumed = std::string(what) == "resume";
    power.fire(e);
    for (int i = 0; i < 30; ++i) next_poll();
  }
  EXPECT_TRUE(alarms_raised().empty());
  EXPECT_EQ(power.counts().holding, 0);
}

// Past the cap the machine is not held for an alarm that will not come.
TEST_F(PowerStories, PastTheCapASuspendGoesAheadAtOnce) {
  std::vector<At> story;
  for (int i = 0; i < guard::kAlarmsPerArming; ++i)
    story.push_back({2 + i * kSpacingPolls, "unplug"});
  const int after = 2 + guard::kAlarmsPerArming * kSpacingPolls;
  story.push_back({after, "sleep"});
  play(story, after + 2);
  EXPECT_EQ(alarms_raised().size(), static_cast<size_t>(guard::kAlarmsPerArming));
  EXPECT_EQ(power.counts().holding, 0);
  EXPECT_EQ(power.counts().let_go, 1);
}

}  // namespace
}  // namespace lidward::testing
