// arm_guard and disarm_guard: their order of effects, failures, and how disarming reaches the
// monitor threads.
#include <functional>
#include <limits>
#include <new>
#include <thread>

#include "alarm/photo.h"
#include "guard_harness.h"
#include "support/files.h"

namespace lidward::testing {
namespace {

using namespace vk;

TEST_F(GuardHarness, ArmingWritesDecoyArmsHidesAndStartsAMonitor) {
  // A photo folder every platform can write to ("E:\\" may not exist).
  GuardConfig c = GuardConfig::defaults();
  c.photoSavePath = test::utf8(home.root() / "photos");
  set_config(c);
  arm();
  Result<Bytes> expected = capture_screen(screen);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(test::read_bytes(home.file("decoy_screenshot.bmp")), expected->view());
  // No interpreter can be run on these ports: the readiness check says so, and arms anyway.
  EXPECT_EQ(
      home.log_lines(),
      (std::vector<std::string>{
          "arm_guard called", "screenshot captured, " + std::to_string(expected->size()) + " bytes",
          "readiness: camera: 未找到 Python，报警时只能拍屏幕截图",
          "readiness: password: 未设置撤防密码：布防后任何触碰（包括你自己移动鼠标去点托盘）都会触发"
          "警报，没有悄悄撤防的办法",
          "emitting guard-armed"}));
  EXPECT_TRUE(ARMED.load());
  const auto armed = events_named("guard-armed");
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_EQ(armed[0]["armed"], true);
  EXPECT_EQ(armed[0]["readiness"]["ok"], false);
  EXPECT_EQ(armed[0]["readiness"]["items"].size(), 8u);
  EXPECT_FALSE(window().visible);
  EXPECT_EQ(clock.enrolled(), 1u);
}

// A keyboard another program keeps does not stop the arming; the owner is told before leaving.
TEST_F(GuardHarness, AKeyboardHeldElsewhereIsAWarningNotARefusal) {
  ASSERT_TRUE(app->set_keyboard_taken(true).ok());
  arm();
  EXPECT_TRUE(ARMED.load());
  EXPECT_FALSE(app->keyboard().held);
  const auto armed = events_named("guard-armed");
  ASSERT_EQ(armed.size(), 1u);
  const Json& readiness = armed[0].at("readiness");
  EXPECT_EQ(readiness.at("ok"), false);
  const Json& last = readiness.at("items").back();
  EXPECT_EQ(last.at("id"), "keyboard");
  EXPECT_EQ(last.at("state"), "warning");
  EXPECT_EQ(last.at("detail"), std::string(shell::kKeyboardTakenMessage));
  const auto logged = home.log_lines();
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "readiness: keyboard: 另一个程序占用着键盘，盲打的密码可能被它收到"),
            logged.end());
  // Once the other program lets go, the monitor takes the keyboard.
  ASSERT_TRUE(app->set_keyboard_taken(false).ok());
  to_first_poll();
  next_poll();
  EXPECT_TRUE(app->keyboard().held);
}

TEST_F(GuardHarness, CaptureFailureChangesNothing) {
  screen.set_failing(true);
  Result<void> r = arm_from_state();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "XGetImage failed");
  EXPECT_EQ(home.log_lines(), (std::vector<std::string>{
                                  "arm_guard called", "capture_screen failed: XGetImage failed"}));
  EXPECT_FALSE(ARMED.load());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(window().visible);
  EXPECT_EQ(clock.enrolled(), 0u);
}

// A portal's screenshot may be refused: the guard arms without a decoy, and an earlier arming's
// is gone, so the armed surface is dark rather than showing a desktop that is not there now.
TEST_F(GuardHarness, APortalsMissingScreenshotArmsWithoutADecoy) {
  fs::create_directories(home.app_dir());
  ASSERT_TRUE(write_private_file(home.file("decoy_screenshot.bmp"), "old").ok());
  screen.set_failing(true);
  screen.set_portal(Result<std::string>(fail("the screenshot was refused")));
  arm();
  EXPECT_TRUE(ARMED.load());
  EXPECT_FALSE(fs::exists(home.file("decoy_screenshot.bmp")));
  const auto armed = events_named("guard-armed");
  ASSERT_EQ(armed.size(), 1u);
  const Json& shot = armed[0]["readiness"]["items"].back();
  EXPECT_EQ(shot["id"], "screenshot");
  EXPECT_EQ(shot["state"], "warning");
  EXPECT_EQ(shot["detail"], "the screenshot was refused");
}

TEST_F(GuardHarness, DecoyThatCannotBeWrittenFailsWithTheSystemText) {
  // A file where the app data folder should be: neither the log nor the decoy can be written.
  fs::remove_all(home.root() / "appdata");
  std::ofstream(home.root() / "appdata") << "x";
  Result<void> r = arm_from_state();
  ASSERT_FALSE(r.ok());
  // The system's own text for that write (ENOTDIR on Linux, ENOENT on Windows).
  Result<void> direct = write_private_file(home.app_dir() / "decoy_screenshot.bmp", "x");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(r.error(), direct.error());
  EXPECT_FALSE(ARMED.load());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(clock.enrolled(), 0u);
}

TEST_F(GuardHarness, UnusableInputFailsBeforeAnythingChanges) {
  input.set_unusable("Wayland session (WAYLAND_DISPLAY is set)");
  Result<void> r = arm_from_state();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string(kInputUnusable) + "Wayland session (WAYLAND_DISPLAY is set)");
  EXPECT_FALSE(fs::exists(home.app_dir() / "decoy_screenshot.bmp"));
  EXPECT_FALSE(ARMED.load());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(window().visible);
  EXPECT_EQ(clock.enrolled(), 0u);
}

TEST_F(GuardHarness, PoisonedLockRefusesToArmBeforeAnythingChanges) {
  try {
    auto l = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  Result<void> r = arm_from_state();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kPoisonedLock);
  EXPECT_FALSE(ARMED.load());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(window().visible);
  EXPECT_EQ(clock.enrolled(), 0u);
}

TEST(MovementThreshold, SixtyMinusTenTimesSensitivityWrapping) {
  const std::pair<uint32_t, int32_t> cases[] = {
      {0, 60},
      {1, 50},
      {2, 40},
      {3, 30},
      {4, 20},
      {5, 10},
      {6, 0},
      {7, -10},
      {std::numeric_limits<uint32_t>::max(), 70},
      {429496730u, 60 - 4},  // 10 × 429496730 = 2^32 + 4
  };
  for (const auto& [sensitivity, threshold] : cases) {
    EXPECT_EQ(guard::movement_threshold(sensitivity), threshold) << sensitivity;
  }
}

TEST(ManhattanDistance, SumOfAxisDistancesWrapping) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(guard::manhattan_distance({20, 15}, {0, 0}), 35);
  EXPECT_EQ(guard::manhattan_distance({-20, 15}, {0, 30}), 35);
  EXPECT_EQ(guard::manhattan_distance({kMin, 0}, {kMax, 0}), 1);
  EXPECT_EQ(guard::manhattan_distance({kMax, 0}, {-1, 0}), kMin);  // wraps negative: no alarm
}

TEST_F(GuardHarness, TwoArmingsRunTwoMonitorsAndRaiseTwoAlarms) {
  arm();
  arm();
  EXPECT_EQ(events_named("guard-armed").size(), 2u);
  to_first_poll();
  EXPECT_EQ(clock.enrolled(), 2u);
  input.set_cursor({100, 0});
  next_poll();
  EXPECT_EQ(alarms.load(), 2);
  next_poll();
  EXPECT_EQ(alarms.load(), 2);
}

// A monitor belongs to its arming: a disarm ends it at its next look even when the guard has been
// armed again before that look; arming again without a disarm keeps both monitors.
struct RearmCase {
  const char* name;
  std::chrono::milliseconds first_for;  // how long the first monitor runs before the second arming
  bool disarm_between;
  size_t monitors;  // once the second monitor polls
  int alarms;       // for one movement then
};

TEST_F(GuardHarness, ArmingAgainEndsTheEarlierMonitorOnlyAfterADisarm) {
  const RearmCase cases[] = {
      {"InGraceDisarmed", 1s, true, 1, 1},
      {"InGraceNotDisarmed", 1s, false, 2, 2},
      {"WithinOnePollDisarmed", 3s, true, 1, 1},  // the first monitor waits for input
      {"WithinOnePollNotDisarmed", 3s, false, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_disarmed();
    ASSERT_TRUE(clock.advance(1s));
    ASSERT_EQ(clock.enrolled(), 0u);
    alarms = 0;
    input.set_cursor({0, 0});

    arm();
    ASSERT_TRUE(clock.advance(c.first_for));
    if (c.disarm_between) {
      ASSERT_TRUE(disarm_guard(app, std::nullopt, platform).ok());
    }
    arm();
    // The earlier monitor has ended, the new one is in its grace period: the keyboard (under
    // Wayland, the armed surface) is this arming's and stays held.
    ASSERT_TRUE(clock.advance(2500ms));
    EXPECT_TRUE(app->keyboard().held);
    ASSERT_TRUE(clock.advance(500ms));
    EXPECT_EQ(clock.enrolled(), c.monitors);
    input.set_cursor({100, 0});
    ASSERT_TRUE(clock.advance(50ms));
    EXPECT_EQ(alarms.load(), c.alarms);
  }
}

// The alarm runs on a thread of its own: what escapes it ends that alarm, not the watching.
TEST_F(GuardHarness, AnExceptionEndsItsAlarmWithALogLineNotTheMonitor) {
  options.alarm = [](const shell::AppHandle&, const Platform&, guard::AlarmRun&) {
    throw std::bad_alloc();
  };
  arm();
  to_first_poll();
  input.set_cursor({100, 0});
  next_poll();
  EXPECT_EQ(clock.enrolled(), 1u);
  EXPECT_EQ(home.log_lines().back(), "alarm thread ended by an exception: std::bad_alloc");
  input.tap(vk::kF1);
  next_poll();
  EXPECT_EQ(input.key_queries(), 3u);  // the input after it is looked at
  EXPECT_TRUE(app->keyboard().held);
}

TEST_F(GuardHarness, DisarmDuringGraceEndsWithoutAPoll) {
  arm();
  ASSERT_TRUE(clock.advance(1s));
  ASSERT_TRUE(disarm_guard(app, std::nullopt, platform).ok());
  EXPECT_EQ(clock.enrolled(), 1u);
  ASSERT_TRUE(clock.advance(2s));
  EXPECT_EQ(clock.enrolled(), 0u);
  EXPECT_EQ(input.cursor_queries(), 2u);  // start and end of the grace period
  EXPECT_EQ(input.key_queries(), 0u);
}

// The monitor does not wait for its alarm: a disarm while one runs wakes the monitor, which ends;
// the alarm goes on to its end.
TEST_F(GuardHarness, DisarmDuringAnAlarmEndsTheMonitorWhileTheAlarmRunsOn) {
  during_alarm = [this](guard::AlarmRun& run) {
    ASSERT_TRUE(disarm_guard(app, std::nullopt, platform).ok());
    run.ticket.sleep_for(5s);
  };
  arm();
  to_first_poll();
  input.set_cursor({100, 0});
  next_poll();
  EXPECT_EQ(alarms.load(), 1);
  EXPECT_EQ(clock.enrolled(), 1u);  // the alarm in its sleep; the monitor ended without a look
  EXPECT_EQ(input.key_queries(), 2u);
  EXPECT_FALSE(app->keyboard().held);
  ASSERT_TRUE(clock.advance(5s));
  EXPECT_EQ(clock.enrolled(), 0u);
}

TEST_F(GuardHarness, AdvanceWaitsForAnAlarmThatTakesWallClockTime) {
  std::atomic<bool> finished{false};
  during_alarm = [&](guard::AlarmRun&) {
    std::this_thread::sleep_for(200ms);
    finished = true;
  };
  arm();
  to_first_poll();
  input.set_cursor({0, 100});
  next_poll();
  EXPECT_TRUE(finished.load());
}

struct DisarmCase {
  const char* held;  // the arming's password; not armed: config.json's
  std::optional<std::string> given;
  bool ok;
};

TEST_F(GuardHarness, DisarmComparesBytesWithThePasswordInForce) {
  const DisarmCase cases[] = {
      {"", std::nullopt, true},     {"", "anything", true}, {"abc", "abc", true},
      {"abc", std::nullopt, false}, {"abc", "", false},     {"abc", "ABC", false},
      {"abc", "abc ", false},       {"abc", " abc", false}, {"密码", "密码", true},
      {"abc", "ab", false},
  };
  for (const bool armed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(armed ? "armed: " : "not armed: ") + c.held + " / " +
                   c.given.value_or("<none>"));
      ASSERT_TRUE(clock.advance(kLongestDisarmWait));  // past the wait a wrong try leaves
      GuardConfig cfg = GuardConfig::defaults();
      cfg.disarmPassword = c.held;
      if (armed) {
        // The file disagrees: only the arming's password counts.
        cfg.disarmPassword = std::string(c.held) + "x";
        set_armed(c.held);
      }
      store_config(cfg);
      {
        std::lock_guard lock(mu);
        events.clear();
      }
      Result<void> r = disarm_guard(app, c.given, platform);
      EXPECT_EQ(r.ok(), c.ok);
      if (c.ok) {
        EXPECT_FALSE(ARMED.load());
        EXPECT_EQ(events_named("guard-disarmed"), (std::vector<Json>{Json("")}));
      } else {
        EXPECT_EQ(r.error(), kWrongPassword);
        EXPECT_EQ(ARMED.load(), armed);
        EXPECT_TRUE(events.empty());
      }
      set_disarmed();
    }
  }
}

// Guessing through the page is slowed: each wrong try doubles the wait before the next one is
// looked at (a try within it is refused unseen); the right password ends it.
TEST_F(GuardHarness, WrongDisarmTriesDoubleTheWaitBeforeTheNext) {
  struct Try {
    std::chrono::milliseconds after;  // since the try before
    const char* given;
    const char* answer;  // "" for a disarm
  } tries[] = {
      {0ms, "a", kWrongPassword},
      {999ms, "abc", "尝试次数过多，请 1 秒后再试"},
      {1ms, "b", kWrongPassword},  // the first wait was 1 s, the next is 2 s
      {1500ms, "abc", "尝试次数过多，请 1 秒后再试"},
      {500ms, "c", kWrongPassword},
      {3s, "abc", "尝试次数过多，请 1 秒后再试"},
      {1s, "d", kWrongPassword},
      {8s, "e", kWrongPassword},
      {16s, "f", kWrongPassword},
      {32s, "g", kWrongPassword},
      {64s, "h", kWrongPassword},
      {128s, "i", kWrongPassword},
      {256s, "j", kWrongPassword},
      {299s, "abc", "尝试次数过多，请 1 秒后再试"},  // never longer than five minutes
      {1s, "abc", ""},
      {0ms, "k", kWrongPassword},  // a right password starts the count anew
  };
  GuardConfig c = GuardConfig::defaults();
  c.disarmPassword = "abc";
  set_config(c);
  for (const Try& t : tries) {
    SCOPED_TRACE(t.given);
    ASSERT_TRUE(clock.advance(t.after));
    if (!ARMED.load()) arm();
    Result<void> r = disarm_guard(app, std::string(t.given), platform);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), t.answer);
  }
}

// The password is held from the arming: a settings file that cannot be read, or reads as
// defaults, while armed is no way around it.
TEST_F(GuardHarness, ASettingsFileSpoiledWhileArmedKeepsThePasswordOfTheArming) {
  const std::pair<const char*, std::function<void()>> spoil[] = {
      {"not json", [this] { std::ofstream(home.app_dir() / "config.json") << "{ not json"; }},
      {"removed", [this] { fs::remove(home.app_dir() / "config.json"); }},
      {"a folder",
       [this] {
         fs::remove(home.app_dir() / "config.json");
         fs::create_directories(home.app_dir() / "config.json" / "x");
       }},
      {"no password", [this] { store_config(GuardConfig::defaults()); }},
  };
  GuardConfig cfg = GuardConfig::defaults();
  cfg.disarmPassword = "4711";
  set_config(cfg);
  for (const auto& [name, apply] : spoil) {
    SCOPED_TRACE(name);
    fs::remove_all(home.app_dir() / "config.json");
    store_config(cfg);
    arm();
    apply();
    for (const std::optional<std::string>& given :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("0000")}) {
      ASSERT_TRUE(clock.advance(kLongestDisarmWait));  // past the wait a wrong try leaves
      EXPECT_EQ(disarm_guard(app, given, platform).error(), kWrongPassword);
    }
    EXPECT_TRUE(ARMED.load());
    EXPECT_TRUE(armed_with_password());
    ASSERT_TRUE(clock.advance(kLongestDisarmWait));
    EXPECT_TRUE(disarm_guard(app, std::string("4711"), platform).ok());
    EXPECT_FALSE(ARMED.load());
    EXPECT_FALSE(armed_with_password());
    ASSERT_TRUE(clock.advance(3s));  // the monitor sees the disarm and ends
  }
  for (const std::string& line : home.log_lines()) {
    EXPECT_EQ(line.find("4711"), std::string::npos) << line;
  }
}

TEST_F(GuardHarness, DisarmWhenNotArmedStillSendsTheEvent) {
  EXPECT_TRUE(disarm_guard(app, std::nullopt, platform).ok());
  EXPECT_EQ(events_named("guard-disarmed").size(), 1u);
}

TEST_F(GuardHarness, PasswordChangedWhileArmed) {
  GuardConfig cfg = GuardConfig::defaults();
  cfg.disarmPassword = "11";
  set_config(cfg);
  store_config(cfg);
  arm();
  cfg.disarmPassword = "22";
  set_config(cfg);
  store_config(cfg);
  // The page's disarm keeps to the arming's password, like the monitor.
  EXPECT_EQ(disarm_guard(app, std::string("22"), platform).error(), kWrongPassword);
  EXPECT_TRUE(ARMED.load());
  // The monitor kept the password of its arming.
  to_first_poll();
  input.set_keys({key('2')});
  next_poll();
  input.set_keys({});
  next_poll();
  input.set_keys({key('2')});
  next_poll();
  EXPECT_TRUE(ARMED.load());
  input.set_keys({key('1')});
  next_poll();
  input.set_keys({});
  next_poll();
  input.set_keys({key('1')});
  next_poll();
  EXPECT_FALSE(ARMED.load());
  EXPECT_EQ(alarms.load(), 0);
  EXPECT_EQ(clock.enrolled(), 0u);
  // Not armed any more: the file's password again.
  EXPECT_FALSE(disarm_guard(app, std::string("11"), platform).ok());
  ASSERT_TRUE(clock.advance(kFirstDisarmWait));
  EXPECT_TRUE(disarm_guard(app, std::string("22"), platform).ok());
}

TEST_F(GuardHarness, SilentDisarmWithoutAWindowStillDisarms) {
  GuardConfig cfg = GuardConfig::defaults();
  cfg.disarmPassword = "5";
  set_config(cfg);
  arm();
  app->main_window()->on_event([](shell::WindowEvent&) {});
  ASSERT_FALSE(app->main_window()->request_close());  // the window is gone
  to_first_poll();
  input.set_keys({key('5')});
  next_poll();
  EXPECT_FALSE(ARMED.load());
  EXPECT_EQ(events_named("guard-disarmed").size(), 1u);
  std::lock_guard lock(mu);
  EXPECT_EQ(window_ops, (std::vector<std::string>{"hide", "close"}));
}

}  // namespace
}  // namespace lidward::testing
