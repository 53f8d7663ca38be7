// The headless shell: window state and effects, events from many threads, tray, close requests,
// the setup hook and the exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/headless/headless.h"

namespace lidward::shell::headless {
namespace {

struct Recorder {
  std::mutex mu;
  std::vector<Json> effects;
  std::vector<std::pair<std::string, Json>> events;
  Sinks sinks() {
    Sinks s;
    s.event = [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(name), payload);
    };
    s.effect = [this](const Json& e) {
      std::lock_guard lock(mu);
      effects.push_back(e);
    };
    return s;
  }
  std::vector<std::string> ops() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const Json& e : effects) out.push_back(e.value("op", ""));
    return out;
  }
};

Application application() {
  Application a;
  a.context.version = "0.1.0";
  a.context.main_window.label = "main";
  return a;
}

std::shared_ptr<HeadlessApp> make_app(Recorder& rec, Application a = application()) {
  auto app = std::make_shared<HeadlessApp>(std::move(a), rec.sinks());
  app->create_main_window();
  return app;
}

bool same(const WindowState& s, bool visible, bool focused, bool minimized) {
  return s.visible == visible && s.focused == focused && s.minimized == minimized && !s.closed;
}

TEST(HeadlessWindowTest, OperationsChangeTheStateAndReportEffects) {
  Recorder rec;
  auto app = make_app(rec);
  auto w = app->main_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(app->window("main"), w);
  EXPECT_EQ(app->window("other"), nullptr);
  EXPECT_TRUE(same(w->state(), true, true, false));

  EXPECT_TRUE(w->hide());
  EXPECT_TRUE(same(w->state(), false, false, false));
  EXPECT_TRUE(w->show());
  EXPECT_TRUE(same(w->state(), true, false, false));
  EXPECT_TRUE(w->set_focus());
  EXPECT_TRUE(same(w->state(), true, true, false));
  w->minimize();
  EXPECT_TRUE(same(w->state(), true, false, true));
  EXPECT_TRUE(w->unminimize());
  EXPECT_TRUE(same(w->state(), true, false, false));
  w->minimize();
  EXPECT_TRUE(w->hide());
  EXPECT_TRUE(w->restore());
  EXPECT_TRUE(same(w->state(), true, true, false));
  EXPECT_EQ(rec.ops(),
            (std::vector<std::string>{"hide", "show", "focus", "unminimize", "hide", "restore"}));
  EXPECT_EQ(rec.effects.front(), (Json{{"effect", "window"}, {"op", "hide"}}));
}

TEST(HeadlessWindowTest, APreventedCloseKeepsTheWindow) {
  Recorder rec;
  auto app = make_app(rec);
  int seen = 0;
  app->main_window()->on_event([&](WindowEvent& ev) {
    if (ev.kind() == WindowEventKind::CloseRequested) {
      ++seen;
      ev.prevent_close();
    }
  });
  EXPECT_TRUE(app->close_request("main").ok());
  EXPECT_TRUE(app->close_request("main").ok());
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(app->running());
  EXPECT_TRUE(rec.effects.empty());
  EXPECT_FALSE(app->close_request("other").ok());
}

TEST(HeadlessWindowTest, AnUnpreventedCloseClosesTheWindowAndEndsTheLoop) {
  Recorder rec;
  auto app = make_app(rec);
  EXPECT_TRUE(app->close_request().ok());
  EXPECT_FALSE(app->running());
  EXPECT_EQ(app->window("main"), nullptr);
  EXPECT_TRUE(app->main_window()->state().closed);
  EXPECT_FALSE(app->main_window()->show());
  EXPECT_EQ(rec.ops(), std::vector<std::string>{"close"});
  EXPECT_FALSE(app->close_request().ok());
}

TEST(HeadlessAppTest, EventsFromManyThreadsAllArriveInEachThreadsOrder) {
  Recorder rec;
  auto app = make_app(rec);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(app->emit("e" + std::to_string(t), i));
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(rec.events.size(), size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const auto& [name, payload] : rec.events) {
    const int t = name[1] - '0';
    EXPECT_EQ(payload, next[t]++);
  }
}

std::vector<std::string> keyboard_ops(Recorder& rec) {
  std::lock_guard lock(rec.mu);
  std::vector<std::string> out;
  for (const Json& e : rec.effects) {
    if (e.value("effect", "") == "keyboard") out.push_back(e.value("op", ""));
  }
  return out;
}

TEST(HeadlessKeyboardTest, HoldsLetsGoAndFailsWhileAnotherProgramHasTheKeyboard) {
  Recorder rec;
  auto app = make_app(rec);
  struct Step {
    const char* what;
    std::function<Result<void>()> act;
    const char* error;  // null: succeeds
    bool held;
  } steps[] = {
      {"grab", [&] { return app->hold_keyboard(true); }, nullptr, true},
      {"confirm", [&] { return app->hold_keyboard(true); }, nullptr, true},
      {"taken from us", [&] { return app->set_keyboard_taken(true); },
       "this application holds the keyboard", true},
      {"release", [&] { return app->hold_keyboard(false); }, nullptr, false},
      {"release again", [&] { return app->hold_keyboard(false); }, nullptr, false},
      {"a locker takes it", [&] { return app->set_keyboard_taken(true); }, nullptr, false},
      {"grab refused", [&] { return app->hold_keyboard(true); },
       "another program holds the keyboard", false},
      {"release while refused", [&] { return app->hold_keyboard(false); }, nullptr, false},
      {"the locker lets go", [&] { return app->set_keyboard_taken(false); }, nullptr, false},
      {"grab again", [&] { return app->hold_keyboard(true); }, nullptr, true},
  };
  for (const Step& step : steps) {
    const Result<void> r = step.act();
    EXPECT_EQ(r.ok() ? std::string() : r.error(), step.error ? step.error : "") << step.what;
    EXPECT_EQ(app->keyboard().held, step.held) << step.what;
  }
  EXPECT_EQ(std::string(kKeyboardTakenMessage), "another program holds the keyboard");
  const KeyboardState k = app->keyboard();
  EXPECT_EQ(k.grabs, 2);
  EXPECT_EQ(k.releases, 1);
  EXPECT_FALSE(k.taken);
  // Only changes are reported: confirmations and releases of nothing leave no line.
  EXPECT_EQ(keyboard_ops(rec), (std::vector<std::string>{"grab", "release", "grab"}));
}

TEST(HeadlessKeyboardTest, HoldsAndReleasesFromManyThreadsReportEveryChangeInOrder) {
  Recorder rec;
  auto app = make_app(rec);
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(app->hold_keyboard((i + t) % 2 == 0).ok());
    });
  }
  for (auto& th : threads) th.join();
  const std::vector<std::string> ops = keyboard_ops(rec);
  const KeyboardState k = app->keyboard();
  ASSERT_EQ(ops.size(), size_t(k.grabs + k.releases));
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i], i % 2 == 0 ? "grab" : "release") << i;
  EXPECT_EQ(k.held, k.grabs == k.releases + 1);
}

TEST(HeadlessAppTest, TrayItemsReachTheHandlerOnlyWhenTheyExist) {
  Recorder rec;
  auto app = make_app(rec);
  EXPECT_FALSE(app->fire_tray_item("show").ok());
  std::vector<std::string> fired;
  TrayConfig tray;
  tray.menu = {MenuItem::item("show", "显示主界面"), MenuItem::separator_item(),
               MenuItem::item("quit", "退出")};
  tray.menu.back().enabled = true;
  tray.on_menu = [&](const AppHandle& h, const std::string& id) {
    EXPECT_EQ(h.get(), app.get());
    fired.push_back(id);
  };
  ASSERT_TRUE(app->create_tray(tray).ok());
  ASSERT_TRUE(app->tray());
  EXPECT_EQ(app->tray()->menu.size(), 3u);
  EXPECT_TRUE(app->fire_tray_item("quit").ok());
  EXPECT_TRUE(app->fire_tray_item("show").ok());
  EXPECT_FALSE(app->fire_tray_item("").ok());
  EXPECT_FALSE(app->fire_tray_item("arm").ok());
  EXPECT_EQ(fired, (std::vector<std::string>{"quit", "show"}));
}

TEST(HeadlessAppTest, InvokeGoesThroughTheShellsDispatchAndCatchesExceptions) {
  Recorder rec;
  Application a = application();
  a.handler = [](const Invocation& inv) -> Reply {
    if (inv.command == "throws") throw std::runtime_error("boom");
    if (inv.command == "echo") return Reply::ok(inv.args);
    return Reply::unknown();
  };
  auto app = make_app(rec, std::move(a));
  EXPECT_EQ(app->invoke("shell:app_version", Json::object()).value, "0.1.0");
  EXPECT_EQ(app->invoke("echo", Json{{"k", 1}}).value, (Json{{"k", 1}}));
  auto thrown = app->invoke("throws", Json::object());
  EXPECT_FALSE(thrown.ok);
  EXPECT_NE(thrown.error.find("boom"), std::string::npos);
  EXPECT_EQ(app->invoke("nope", Json::object()).error, "command nope not found");
}

TEST(HeadlessBackendTest, RunCreatesTheWindowRunsSetupThenTheLoop) {
  Recorder rec;
  std::vector<std::string> order;
  HeadlessBackend backend(rec.sinks(), [&](const HeadlessAppPtr& app) {
    order.push_back("loop");
    EXPECT_TRUE(app->window("main"));
    return 7;
  });
  backend.on_built([&](const HeadlessAppPtr& app) {
    order.push_back("built");
    EXPECT_EQ(app->window("main"), nullptr);
  });
  Application a = application();
  a.setup = [&](const AppHandle& app) -> Result<void> {
    order.push_back("setup");
    EXPECT_TRUE(app->window("main"));
    return success();
  };
  Result<int> r = backend.run(std::move(a));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(order, (std::vector<std::string>{"built", "setup", "loop"}));
}

TEST(HeadlessBackendDeathTest, ASetupFailureEndsTheProcessWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Sinks sinks;
        HeadlessBackend backend(sinks, [](const HeadlessAppPtr&) { return 0; });
        Application a = application();
        a.setup = [](const AppHandle&) -> Result<void> { return fail("no tray"); };
        (void)backend.run(std::move(a));
        std::exit(5);
      },
      ::testing::ExitedWithCode(1), "setup hook failed: no tray");
}

TEST(HeadlessBackendDeathTest, ExitReachesTheSinkAndEndsWithTheCodeDespiteLiveThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Sinks sinks;
        sinks.exit = [](int code) { std::fprintf(stderr, "sink %d\n", code); };
        auto app = std::make_shared<HeadlessApp>(application(), sinks);
        // A detached thread still running: the exit must not tear anything down under it.
        std::thread([app] {
          for (;;) (void)app->emit("tick", nullptr);
        }).detach();
        app->exit(0);
      },
      ::testing::ExitedWithCode(0), "sink 0");
}

}  // namespace
}  // namespace lidward::shell::headless
