// The window and tray hooks on the headless shell: the same code the desktop shells run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "harness/temp_home.h"
#include "app/hooks.h"
#include "app/state.h"
#include "alarm/away_record.h"
#include "guard/armed.h"
#include "guard/arming.h"
#include "guard/monitor.h"
#include "guard/tray_view.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_secrets.h"
#include "platform/fake/fake_workstation.h"
#include "platform/fake/inert_ports.h"
#include "platform/fake/virtual_clock.h"
#include "settings/store.h"
#include "shell/headless/headless.h"

namespace lidward {
namespace {

namespace fs = std::filesystem;
using shell::headless::HeadlessApp;

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_disarmed();

    screen_.set_uniform(8, 6, 10, 20, 30);

    shell::Application a;
    a.context.main_window.label = "main";
    a.states->manage(std::make_shared<SharedAppState>(AppState{GuardConfig{}}));
    shell::headless::Sinks sinks;
    sinks.event = [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(name), payload);
    };
    sinks.effect = [](const Json&) {};
    sinks.exit = [this](int code) {
      std::fprintf(stderr, "exit sink %d armed=%d before=%d\n", code, ARMED.load() ? 1 : 0,
                   armed_before_);
    };
    app_ = std::make_shared<HeadlessApp>(std::move(a), sinks);
    app_->create_main_window();
    ASSERT_TRUE(setup_hook(app_, platform_, options_).ok());
  }

  void TearDown() override {
    // Let any monitor thread see the disarmed flag and end before the clock goes away.
    set_disarmed();
    for (int i = 0; i < 20 && clock_.enrolled() > 0; ++i) clock_.advance(std::chrono::seconds(1));
  }

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (auto& e : events()) names.push_back(e.first);
    return names;
  }
  void store_password(const std::string& password) {
    GuardConfig c;
    c.disarmPassword = password;
    ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  }
  void set_state_password(const std::string& password) {
    auto lock = app_->state().get<SharedAppState>().lock();
    ASSERT_TRUE(lock.ok());
    lock.value()->config.disarmPassword = password;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  shell::headless::WindowState window() { return app_->main_window()->state(); }
  void hide_window() { ASSERT_TRUE(app_->main_window()->hide()); }
  // Between cases: disarmed, and the tray (whose greyed 布防 would refuse the next arming) told.
  void reset_guard() {
    set_disarmed();
    show_guard_state(app_, GuardShown::Disarmed);
  }

  test::TempHome home_;
  FakeInput input_;
  FakeScreen screen_;
  FakeWorkstation workstation_{[](const Json&) {}};
  FakeOpener opener_{[](const Json&) {}};
  FakeSecretStore secrets_;
  VirtualClock clock_;
  InertPorts inert_;
  const Platform platform_ = inert_.complete({.input = &input_,
                                              .screen = &screen_,
                                              .workstation = &workstation_,
                                              .opener = &opener_,
                                              .secrets = &secrets_,
                                              .clock = &clock_});
  const guard::Options options_{};
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
  std::shared_ptr<HeadlessApp> app_;
  int armed_before_ = -1;  // ARMED just before a quit, for the exit sink's line
};

TEST_F(HooksTest, SetupBuildsTheTrayMenuInOrder) {
  auto tray = app_->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "Corvelle - 未布防");
  EXPECT_TRUE(tray->menu_on_left_click);
  EXPECT_TRUE(tray->menu_on_right_click);
  struct Row {
    const char* id;
    const char* label;
    bool separator;
  };
  const Row rows[] = {{"show", "显示主界面", false}, {"arm", "布防", false},
                      {"disarm", "撤防", false},     {"", "", true},
                      {"quit", "退出", false}};
  ASSERT_EQ(tray->menu.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(tray->menu[i].id, rows[i].id) << i;
    EXPECT_EQ(tray->menu[i].label, rows[i].label) << i;
    EXPECT_EQ(tray->menu[i].separator, rows[i].separator) << i;
    EXPECT_TRUE(tray->menu[i].enabled) << i;
  }
  const std::string log = home_.log();
  auto entering = log.find("setup: entering");
  auto done = log.find("setup: tray done");
  ASSERT_NE(entering, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(entering, done);
}

TEST_F(HooksTest, CloseRequestIsPreventedAndReachesThePage) {
  ASSERT_TRUE(app_->close_request("main").ok());
  EXPECT_FALSE(window().closed);
  EXPECT_TRUE(window().visible);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "window_close_requested");
  EXPECT_TRUE(ev[0].second.is_null());
  // A second request behaves the same: the window never closes by itself.
  ASSERT_TRUE(app_->close_request("main").ok());
  EXPECT_FALSE(window().closed);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(HooksTest, ShowBringsAHiddenWindowBackFocused) {
  hide_window();
  ASSERT_FALSE(window().visible);
  ASSERT_TRUE(app_->fire_tray_item("show").ok());
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(window().focused);
  EXPECT_FALSE(window().minimized);
  EXPECT_TRUE(events().empty());
}

TEST_F(HooksTest, ShowRestoresAMinimisedWindow) {
  app_->main_window()->minimize();
  ASSERT_TRUE(app_->fire_tray_item("show").ok());
  EXPECT_FALSE(window().minimized);
  EXPECT_TRUE(window().visible);
}

TEST_F(HooksTest, ArmHidesTheWindowAndWritesTheDecoy) {
  ASSERT_TRUE(app_->fire_tray_item("arm").ok());
  EXPECT_TRUE(ARMED.load());
  EXPECT_FALSE(window().visible);
  EXPECT_TRUE(fs::exists(home_.app_dir() / "decoy_screenshot.bmp"));
  EXPECT_EQ(event_names(), std::vector<std::string>{"guard-armed"});
}

TEST_F(HooksTest, DisarmWithoutPasswordDisarmsAndShowsTheWindow) {
  ASSERT_TRUE(app_->fire_tray_item("arm").ok());
  ASSERT_TRUE(app_->fire_tray_item("disarm").ok());
  EXPECT_FALSE(ARMED.load());
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(window().focused);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"guard-armed", "guard-disarmed"}));
}

// Armed, the password of the arming decides whether the page is asked, whatever the file says by
// then; not armed, the stored one does.
TEST_F(HooksTest, DisarmWithAPasswordInForceAsksThePage) {
  struct Case {
    const char* name;
    const char* password;  // of the settings when armed (or stored, when not armed)
    bool arm;
    std::function<void()> file_after;
  } cases[] = {
      {"armed", "secret", true, [] {}},
      {"a password of spaces counts", "   ", true, [] {}},
      {"file damaged since", "secret", true,
       [this] { std::ofstream(home_.app_dir() / "config.json") << "{not json"; }},
      {"file without a password since", "secret", true, [this] { store_password(""); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    clear_events();
    store_password(k.password);
    set_state_password(k.password);
    if (k.arm) {
      ASSERT_TRUE(app_->fire_tray_item("arm").ok());
      ASSERT_TRUE(ARMED.load());
    }
    k.file_after();
    ASSERT_TRUE(app_->fire_tray_item("disarm").ok());
    EXPECT_EQ(ARMED.load(), k.arm);  // the page's dialog decides
    EXPECT_TRUE(window().visible);
    EXPECT_TRUE(window().focused);
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().first, "show-disarm-dialog");
    EXPECT_EQ(ev.back().second, Json(""));
    EXPECT_EQ(ev.size(), k.arm ? 2u : 1u);
    reset_guard();
  }
}

// Choosing 撤防 while disarmed (a click that beat the greying) asks nothing and disarms nothing.
TEST_F(HooksTest, DisarmWhileDisarmedDoesNothing) {
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    store_password(password);
    set_state_password(password);
    hide_window();
    clear_events();
    on_tray_item(app_, "disarm", platform_, options_);
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(window().visible);
    EXPECT_FALSE(ARMED.load());
    // Greyed, it cannot be chosen at all.
    EXPECT_FALSE(app_->fire_tray_item("disarm").ok());
  }
}

struct Shown {
  const char* icon;
  const char* tooltip;
  std::vector<std::string> disabled;
};

// What the tray shows follows the guard: disarmed, armed, the alarm until the disarm, and every
// way of arming and disarming.
TEST_F(HooksTest, TrayShowsTheGuardState) {
  const Shown disarmed{"lidward", "Corvelle - 未布防", {"disarm"}};
  const Shown armed{"lidward-armed", "Corvelle - 已布防", {"arm"}};
  const Shown alarm{"lidward-alarm", "Corvelle - 警报触发", {"arm"}};
  std::atomic<int> alarms{0};
  guard::Options counting;
  counting.alarm = [&alarms](const shell::AppHandle&, const Platform&, guard::AlarmRun&) {
    ++alarms;
  };
  const auto intrude = [&] {
    ASSERT_TRUE(clock_.advance(guard::kGracePeriod));
    input_.set_cursor({900, 700});
    ASSERT_TRUE(clock_.advance(std::chrono::milliseconds(200)));
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    const Shown& shows;
  } steps[] = {
      {"at start", [] {}, disarmed},
      {"armed from the tray", [&] { on_tray_item(app_, "arm", platform_, counting); }, armed},
      {"the alarm", intrude, alarm},
      {"the alarm a minute later", [&] { ASSERT_TRUE(clock_.advance(std::chrono::minutes(1))); },
       alarm},
      {"disarmed from the tray", [&] { ASSERT_TRUE(app_->fire_tray_item("disarm").ok()); },
       disarmed},
      {"armed by the page's button",
       [&] {
         input_.set_cursor({0, 0});
         ASSERT_TRUE(arm_guard(app_, GuardConfig{}, platform_, counting).ok());
       },
       armed},
      {"disarmed by the page", [&] { ASSERT_TRUE(disarm_guard(app_, "", platform_).ok()); },
       disarmed},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    auto state = app_->tray_state();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->icon, step.shows.icon);
    EXPECT_EQ(state->tooltip, step.shows.tooltip);
    EXPECT_EQ(state->disabled_items, step.shows.disabled);
  }
  EXPECT_GE(alarms.load(), 1);
  // The tray's arming alone said anything on the desktop; the alarm said nothing.
  EXPECT_EQ(app_->notifications().size(), 1u);
}

// An alarm that comes after the disarm it raced leaves the tray disarmed.
TEST_F(HooksTest, AStaleArmingCannotShowAnAlarm) {
  const uint64_t generation = set_armed();
  set_disarmed();
  show_guard_state(app_, GuardShown::Alarm, generation);
  show_guard_state(app_, GuardShown::Armed, generation);
  EXPECT_EQ(app_->tray_state()->icon, "lidward");
}

// A notification says the guard took effect while the window is hidden: after an arming from
// the tray or by minimising, never for the page's own button (nor at the alarm: see above).
TEST_F(HooksTest, NotifiesOnlyTrayAndAutomaticArming) {
  const guard::Options counting;
  {
    auto lock = app_->state().get<SharedAppState>().lock();
    ASSERT_TRUE(lock.ok());
    lock.value()->config.autoActivate = true;
  }
  // The window is said to be hidden only when the arming hid it.
  struct Case {
    const char* name;
    std::function<void()> arm;
    size_t notified;
    const char* body;
  } cases[] = {
      {"from the tray", [&] { on_tray_item(app_, "arm", platform_, counting); }, 1,
       "已布防，窗口已隐藏"},
      {"from the tray, the window hidden already",
       [&] {
         hide_window();
         on_tray_item(app_, "arm", platform_, counting);
       },
       1, "已布防"},
      {"by minimising", [&] { ASSERT_TRUE(app_->minimize("main").ok()); }, 1,
       "已布防，窗口已隐藏"},
      {"by the page's button",
       [&] { ASSERT_TRUE(arm_guard(app_, GuardConfig{}, platform_, counting).ok()); }, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t before = app_->notifications().size();
    k.arm();
    ASSERT_TRUE(ARMED.load());
    auto notes = app_->notifications();
    ASSERT_EQ(notes.size() - before, k.notified);
    for (size_t i = before; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].title, "Corvelle");
      EXPECT_EQ(notes[i].body, k.body);
    }
    reset_guard();
    ASSERT_TRUE(app_->main_window()->restore());
  }
}

// An arming nobody asked the page for that fails is said on the desktop and on the page.
TEST_F(HooksTest, AFailedArmingFromTheTrayOrAMinimiseIsToldOnTheDesktopAndThePage) {
  const guard::Options counting;
  {
    auto lock = app_->state().get<SharedAppState>().lock();
    ASSERT_TRUE(lock.ok());
    lock.value()->config.autoActivate = true;
  }
  struct Way {
    const char* name;
    std::function<void()> arm;
    std::function<void(bool)> spoil;  // true: arming fails from now on; false: as before
    std::string reason;
  } ways[] = {
      {"from the tray, no input", [&] { on_tray_item(app_, "arm", platform_, counting); },
       [&](bool on) { input_.set_unusable(on ? std::optional<std::string>("Wayland session")
                                              : std::nullopt); },
       std::string(kInputUnusable) + "Wayland session"},
      {"by minimising, no screen", [&] { ASSERT_TRUE(app_->minimize("main").ok()); },
       [&](bool on) { screen_.set_failing(on); }, "XGetImage failed"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    clear_events();
    const size_t before = app_->notifications().size();
    w.spoil(true);
    w.arm();
    w.spoil(false);
    EXPECT_FALSE(ARMED.load());
    const auto notes = app_->notifications();
    ASSERT_EQ(notes.size(), before + 1);
    EXPECT_EQ(notes.back().body, "无法布防：" + w.reason);
    EXPECT_EQ(event_names(), std::vector<std::string>{"guard-arm-failed"});
    EXPECT_EQ(events().back().second, Json({{"error", w.reason}}));
    ASSERT_TRUE(app_->main_window()->restore());
  }
}

// 离开时自动布防: minimising the window arms as the arm button does, only with the switch on and
// only when not armed already; no other window event arms.
TEST_F(HooksTest, MinimisingArmsOnlyWithTheSwitchOn) {
  struct Case {
    const char* name;
    bool switch_on;
    bool armed_before;
    bool by_minimise;  // else a window event that is not a minimise (a focus loss)
    bool arms;
  } cases[] = {
      {"switch on", true, false, true, true},
      {"switch off", false, false, true, false},
      {"switch on, already armed", true, true, true, false},
      {"switch on, not a minimise", true, false, false, false},
  };
  std::function<void(shell::WindowEvent&)> hook;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_guard();
    ASSERT_TRUE(app_->main_window()->restore());
    {
      auto lock = app_->state().get<SharedAppState>().lock();
      ASSERT_TRUE(lock.ok());
      lock.value()->config.autoActivate = k.switch_on;
    }
    if (k.armed_before) {
      ASSERT_TRUE(app_->fire_tray_item("arm").ok());
    }
    clear_events();
    const size_t notes = app_->notifications().size();
    if (k.by_minimise) {
      ASSERT_TRUE(app_->minimize("main").ok());
    } else {
      shell::WindowEvent other(shell::WindowEventKind::Other);
      app_->main_window()->fire_event(other);
    }
    EXPECT_EQ(ARMED.load(), k.arms || k.armed_before);
    EXPECT_EQ(event_names(), k.arms ? std::vector<std::string>{"guard-armed"}
                                    : std::vector<std::string>{});
    if (k.arms) {
      EXPECT_FALSE(window().visible);
      EXPECT_TRUE(fs::exists(home_.app_dir() / "decoy_screenshot.bmp"));
      EXPECT_EQ(app_->tray_state()->icon, "lidward-armed");
    }
    EXPECT_EQ(app_->notifications().size(), notes + (k.arms ? 1 : 0));
  }
}

// Without a tray host the page is told at start-up: the window is the only way back.
TEST_F(HooksTest, SetupTellsThePageWhenThereIsNoTrayHost) {
  for (bool available : {true, false}) {
    SCOPED_TRACE(available);
    shell::Application a;
    a.context.main_window.label = "main";
    a.states->manage(std::make_shared<SharedAppState>(AppState{GuardConfig{}}));
    std::vector<std::string> names;
    shell::headless::Sinks sinks;
    sinks.event = [&names](std::string_view name, const Json&) { names.emplace_back(name); };
    auto other = std::make_shared<HeadlessApp>(std::move(a), sinks);
    other->set_tray_available(available);
    other->create_main_window();
    ASSERT_TRUE(setup_hook(other, platform_, options_).ok());
    EXPECT_EQ(names, available ? std::vector<std::string>{}
                               : std::vector<std::string>{"tray-unavailable"});
  }
}

// A panel that starts after the program brings the tray icon: the page's notice goes, and comes
// back if the panel ends.
TEST_F(HooksTest, TheTrayHostComingAndGoingIsTold) {
  clear_events();
  app_->set_tray_available(false);
  app_->set_tray_available(true);
  app_->set_tray_available(true);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"tray-unavailable", "tray-available"}));
}

// Disarmed with alarms the owner has not looked at, the tray says so until the summary goes.
TEST_F(HooksTest, TrayKeepsAlarmsToReviewUntilDismissed) {
  away::begin_alarm("2026-05-02 10:00:00");
  reset_guard();
  auto state = app_->tray_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->icon, "lidward-alarm");
  EXPECT_EQ(state->tooltip, "Corvelle - 未布防，有警报待查看");
  EXPECT_EQ(state->disabled_items, std::vector<std::string>{"disarm"});
  ASSERT_TRUE(away::dismiss());
  reset_guard();
  EXPECT_EQ(app_->tray_state()->tooltip, "Corvelle - 未布防");
}

TEST_F(HooksTest, DisarmWithUnreadableConfigUsesTheDefaults) {
  fs::create_directories(home_.app_dir());
  std::ofstream(home_.app_dir() / "config.json") << "{not json";
  ASSERT_TRUE(app_->fire_tray_item("arm").ok());
  ASSERT_TRUE(app_->fire_tray_item("disarm").ok());
  EXPECT_FALSE(ARMED.load());
  EXPECT_EQ(event_names().back(), "guard-disarmed");
}

using HooksDeathTest = HooksTest;

// Without a password in force the tray's 退出 ends the program itself, as the close button's way
// out does (ARMED cleared, code 0): the window, and its page, may not be there to ask.
TEST_F(HooksDeathTest, QuitEndsTheProgramUnlessArmedWithAPassword) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void()> before;
    const char* says;
  } cases[] = {
      {"not armed", [] {}, "exit sink 0 armed=0 before=0"},
      {"not armed, a password stored",
       [this] {
         store_password("secret");
         set_state_password("secret");
       },
       "exit sink 0 armed=0 before=0"},
      {"armed without a password, window hidden",
       [this] {
         ASSERT_TRUE(app_->fire_tray_item("arm").ok());
         ASSERT_FALSE(window().visible);
       },
       "exit sink 0 armed=0 before=1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EXIT(
        {
          k.before();
          armed_before_ = ARMED.load() ? 1 : 0;
          (void)app_->fire_tray_item("quit");
          std::fprintf(stderr, "still running\n");
          std::exit(3);
        },
        ::testing::ExitedWithCode(0), k.says);
  }
}

TEST_F(HooksTest, QuitWhileArmedWithAPasswordShowsTheWindowForTheDialog) {
  set_state_password("secret");
  ASSERT_TRUE(app_->fire_tray_item("arm").ok());
  ASSERT_FALSE(window().visible);
  ASSERT_TRUE(app_->fire_tray_item("quit").ok());
  EXPECT_TRUE(ARMED.load());
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(window().focused);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"guard-armed", "tray_exit_ad"}));
}

TEST_F(HooksTest, UnknownIdsDoNothing) {
  for (const char* id : {"", "Show", "QUIT", "separator", "exit"}) {
    on_tray_item(app_, id, platform_, options_);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(ARMED.load());
  EXPECT_TRUE(window().visible);
}

TEST_F(HooksTest, ShowWithoutAMainWindowIsHarmless) {
  shell::Application a;
  a.context.main_window.label = "other";
  auto other = std::make_shared<HeadlessApp>(std::move(a), shell::headless::Sinks{});
  other->create_main_window();
  show_main_window(other);
  EXPECT_TRUE(setup_hook(other, platform_, options_).ok());
}

}  // namespace
}  // namespace lidward
