// run(): the start-up order, its log lines and the state it registers, on the headless shell.
#include <gtest/gtest.h>

#include "settings/json.h"
#include "settings/store.h"
#include "unit/app/core_fixture.h"

namespace lidward::coretest {
namespace {

class RunTest : public CoreTest {
 protected:
  // Runs the program's start-up with a loop body that sees the running application.
  int run_with(std::function<int(const shell::headless::HeadlessAppPtr&)> loop) {
    shell::headless::HeadlessBackend backend(shell::headless::Sinks{}, std::move(loop));
    return run(backend, platform_);
  }
};

TEST_F(RunTest, FreshStartLogsRegistersDefaultsAndCreatesNoSettingsFile) {
  std::vector<std::string> at_loop;
  Json config;
  bool window = false, tray = false;
  const int code = run_with([&](const shell::headless::HeadlessAppPtr& app) {
    at_loop = log_messages();
    config = app->invoke("get_config", Json::object()).value;
    window = app->window("main") != nullptr;
    tray = app->tray().has_value();
    return 0;
  });
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(at_loop.empty());
  EXPECT_EQ(at_loop.front(), "Corvelle starting...");
  EXPECT_EQ(config, to_json(GuardConfig::defaults()));
  EXPECT_TRUE(window);
  EXPECT_TRUE(tray);  // the setup hook ran before the loop
  EXPECT_FALSE(ARMED.load());
  EXPECT_FALSE(fs::exists(app_dir() / "config.json"));
  EXPECT_FALSE(fs::exists(app_dir() / "smtp_config.json"));
  EXPECT_EQ(log_messages().back(), "run() completed normally");
}

TEST_F(RunTest, StoredSettingsAreLoadedIntoTheState) {
  GuardConfig c = GuardConfig::defaults();
  c.sensitivity = 42;
  c.disarmPassword = "pw";
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  Json config;
  run_with([&](const shell::headless::HeadlessAppPtr& app) {
    config = app->invoke("get_config", Json::object()).value;
    return 0;
  });
  EXPECT_EQ(config, to_json(c));
}

TEST_F(RunTest, InvalidSettingsFileMeansDefaultsSilentlyAndStaysAsItIs) {
  const std::string bad = "{\"autoActivate\": false,";
  spit(app_dir() / "config.json", bad);
  Json config;
  std::vector<std::string> at_loop;
  run_with([&](const shell::headless::HeadlessAppPtr& app) {
    config = app->invoke("get_config", Json::object()).value;
    at_loop = log_messages();
    return 0;
  });
  EXPECT_EQ(config, to_json(GuardConfig::defaults()));
  for (const std::string& m : at_loop) {
    EXPECT_EQ(m.find("config"), std::string::npos) << m;
  }
  EXPECT_EQ(slurp(app_dir() / "config.json"), bad);
}

TEST_F(RunTest, ABuildFailureIsLoggedAndRunReturnsZero) {
  struct FailingBackend : shell::Backend {
    Result<int> run(shell::Application) override { return fail("no display"); }
  } backend;
  EXPECT_EQ(run(backend, platform_), 0);
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Corvelle starting...");
  EXPECT_EQ(messages[1], "run() error: no display");
}

TEST_F(RunTest, TheApplicationContextCarriesTheProgramsValues) {
  const shell::AppContext ctx = app_context();
  EXPECT_EQ(ctx.product_name, "Corvelle");
  EXPECT_EQ(ctx.version, "0.1.0");
  EXPECT_FALSE(ctx.identifier.empty());
  const shell::WindowConfig& w = ctx.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvelle");
  EXPECT_EQ(w.width, 480);
  EXPECT_EQ(w.height, 600);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.centered && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_TRUE(w.visible && w.focused);
  EXPECT_FALSE(w.zoom_hotkeys);
}

}  // namespace
}  // namespace lidward::coretest
