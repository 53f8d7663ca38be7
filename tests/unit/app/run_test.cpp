// run(): the start-up order, its log lines and the state it registers, on the headless shell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/fake/inert_ports.h"
#include "settings/json.h"
#include "settings/store.h"
#include "support/paths.h"
#include "unit/app/core_fixture.h"

namespace lidward::coretest {
namespace {

// get_config's answer, not armed: the record and whether it has a password.
Json answered(const GuardConfig& c) {
  Json j = to_json(c);
  j["passwordSet"] = !c.disarmPassword.empty();
  return j;
}

class RunTest : public CoreTest {
 protected:
  // Runs the program's start-up with a loop body that sees the running application.
  int run_with(std::function<int(const shell::headless::HeadlessAppPtr&)> loop) {
    shell::headless::HeadlessBackend backend(shell::headless::Sinks{}, std::move(loop));
    return run(backend, complete_platform());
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
  EXPECT_EQ(config, answered(GuardConfig::defaults()));
  EXPECT_TRUE(window);
  EXPECT_TRUE(tray);  // the setup hook ran before the loop
  EXPECT_FALSE(ARMED.load());
  EXPECT_FALSE(fs::exists(app_dir() / "config.json"));
  EXPECT_FALSE(fs::exists(app_dir() / "smtp_config.json"));
  EXPECT_EQ(log_messages().back(), "run() completed normally");
}

TEST_F(RunTest, StoredSettingsAreLoadedIntoTheState) {
  GuardConfig c = GuardConfig::defaults();
  c.sensitivity = 4;
  c.disarmPassword = "pw";
  ASSERT_TRUE(write_guard_config(c, secrets_).ok());
  Json config;
  run_with([&](const shell::headless::HeadlessAppPtr& app) {
    config = app->invoke("get_config", Json::object()).value;
    return 0;
  });
  EXPECT_EQ(config, answered(c));
}

TEST_F(RunTest, InvalidSettingsFileMeansDefaultsSilentlyAndStaysAsItIs) {
  const std::string bad = "{\"autoActivate\": false,";
  write_bytes(app_dir() / "config.json", bad);
  Json config;
  std::vector<std::string> at_loop;
  run_with([&](const shell::headless::HeadlessAppPtr& app) {
    config = app->invoke("get_config", Json::object()).value;
    at_loop = log_messages();
    return 0;
  });
  EXPECT_EQ(config, answered(GuardConfig::defaults()));
  for (const std::string& m : at_loop) {
    EXPECT_EQ(m.find("config"), std::string::npos) << m;
  }
  EXPECT_EQ(read_bytes(app_dir() / "config.json"), bad);
}

TEST_F(RunTest, ABuildFailureIsLoggedAndRunReturnsZero) {
  struct FailingBackend : shell::Backend {
    Result<int> run(shell::Application) override { return fail("no display"); }
  } backend;
  EXPECT_EQ(run(backend, complete_platform()), 0);
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Corvelle starting...");
  EXPECT_EQ(messages[1], "run() error: no display");
}

TEST_F(RunTest, TheApplicationContextCarriesTheProgramsValues) {
  const shell::AppContext ctx = app_context();
  EXPECT_EQ(ctx.product_name, "Corvelle");
  EXPECT_EQ(ctx.version, LIDWARD_PROJECT_VERSION);  // project(VERSION) in CMakeLists.txt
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
}

// Where the process that ends in the death tests below writes, read by the test that started it.
FILE* g_trail = nullptr;

// A C stream by the path's own characters: the narrow fopen would read a Windows path in the ANSI
// code page.
FILE* open_for_writing(const fs::path& p) {
#ifdef _WIN32
  return _wfopen(p.c_str(), L"w");
#else
  return std::fopen(p.c_str(), "w");
#endif
}

// A program ends with exit_process(run(...)). Whether the event loop returns or the build fails,
// the process then ends as the shells' exit ends it: what was written is flushed, and no static
// destructor or exit handler runs, since monitor threads may still be using the ports.
void expect_exit_without_tear_down(bool build_fails, const std::string& last_log_line) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Chosen here and inherited by the process that runs the statement (a new run of this test).
  if (!test::get_env("LIDWARD_EXIT_DIR")) {
    std::random_device rd;
    const std::string name = "lidward-exit-" + std::to_string(rd()) + "-" + std::to_string(rd());
    set_env("LIDWARD_EXIT_DIR", utf8(fs::temp_directory_path() / to_path(name)));
  }
  const fs::path dir = to_path(test::get_env("LIDWARD_EXIT_DIR").value_or(""));
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EXIT(
      {
        for (const char* name : {"APPDATA", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
          set_env(name, utf8(dir));
        }
        g_trail = open_for_writing(dir / "trail.txt");
        std::fputs("written;", g_trail);  // a file is fully buffered: only a flush writes it
        struct Port {
          ~Port() { std::fputs("destroyed;", g_trail); }
        };
        static Port port;
        std::atexit([] { std::fputs("exit handler;", g_trail); });
        struct FailingBackend : shell::Backend {
          Result<int> run(shell::Application) override { return fail("no display"); }
        } failing;
        shell::headless::HeadlessBackend headless(shell::headless::Sinks{},
                                                  [](const auto&) { return 5; });
        InertPorts inert;
        shell::Backend& backend = build_fails ? static_cast<shell::Backend&>(failing) : headless;
        exit_process(run(backend, inert.complete({})));
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_bytes(dir / "trail.txt"), "written;");
  const std::string log = read_bytes(dir / "lidward" / "debug.log");
  EXPECT_NE(log.find(last_log_line + "\n"), std::string::npos) << log;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(ExitPathDeathTest, TheLoopReturning) {
  expect_exit_without_tear_down(false, "run() completed normally");
}

TEST(ExitPathDeathTest, TheBuildFailing) {
  expect_exit_without_tear_down(true, "run() error: no display");
}

}  // namespace
}  // namespace lidward::coretest
