// The window and tray hooks on the headless shell: the same code the desktop shells run.
#include <gtest/gtest.h>

#include <chrono>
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
#include "guard/armed.h"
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
};

TEST_F(HooksTest, SetupBuildsTheTrayMenuInOrder) {
  auto tray = app_->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "Corvelle");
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

TEST_F(HooksTest, ArmFailureIsDroppedSilently) {
  screen_.set_failing(true);
  ASSERT_TRUE(app_->fire_tray_item("arm").ok());
  EXPECT_FALSE(ARMED.load());
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(events().empty());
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
      {"not armed, stored", "secret", false, [] {}},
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
    set_disarmed();
  }
}

TEST_F(HooksTest, DisarmWithUnreadableConfigUsesTheDefaults) {
  fs::create_directories(home_.app_dir());
  std::ofstream(home_.app_dir() / "config.json") << "{not json";
  ASSERT_TRUE(app_->fire_tray_item("arm").ok());
  ASSERT_TRUE(app_->fire_tray_item("disarm").ok());
  EXPECT_FALSE(ARMED.load());
  EXPECT_EQ(event_names().back(), "guard-disarmed");
}

TEST_F(HooksTest, QuitOnlyAsksThePage) {
  ASSERT_TRUE(app_->fire_tray_item("arm").ok());
  ASSERT_TRUE(app_->fire_tray_item("quit").ok());
  EXPECT_TRUE(ARMED.load());
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].first, "tray_exit_ad");
  EXPECT_TRUE(ev[1].second.is_null());
  EXPECT_FALSE(window().visible);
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
