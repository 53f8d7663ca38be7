// The lock chain: the first step that succeeds ends it; a step that hangs is cut off.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "harness/temp_home.h"
#include "platform/linux/watchdog_linux.h"
#include "platform/linux/workstation_linux.h"

namespace lidward {
namespace {

namespace fs = std::filesystem;

class LockChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lidward_lock_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus) old_bus_ = bus;
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no D-Bus step here
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (old_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
    fs::remove_all(dir_);
  }
  // A stand-in program that records its call, then runs `body`.
  void program(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\necho \"$0 $*\" >> '" << (dir_ / "calls").string() << "'\n"
                     << body << "\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string calls() {
    std::ifstream f(dir_ / "calls");
    std::string all, line;
    while (std::getline(f, line)) all += fs::path(line.substr(0, line.find(' '))).filename().string() +
                                         line.substr(line.find(' ')) + "\n";
    return all;
  }

  test::TempHome home_;  // the lock steps' log lines go here
  fs::path dir_;
  std::string old_path_;
  std::optional<std::string> old_bus_;
};

TEST_F(LockChainTest, FirstSuccessEndsTheChain) {
  program("loginctl", "exit 0");
  program("xdg-screensaver", "exit 0");
  EXPECT_TRUE(LinuxWorkstation(std::chrono::milliseconds(2000)).lock().ok());
  EXPECT_EQ(calls(), "loginctl lock-session\n");
}

TEST_F(LockChainTest, FailuresFallThroughToXdgScreensaver) {
  program("loginctl", "exit 1");
  program("xdg-screensaver", "exit 0");
  EXPECT_TRUE(LinuxWorkstation(std::chrono::milliseconds(2000)).lock().ok());
  EXPECT_EQ(calls(), "loginctl lock-session\nxdg-screensaver lock\n");
  // Every step and how it ended, for whoever finds the screen was not locked.
  EXPECT_EQ(home_.log_lines(),
            (std::vector<std::string>{"lock: loginctl lock-session: exit 1",
                                      "lock: org.freedesktop.ScreenSaver.Lock: no session bus",
                                      "lock: org.gnome.ScreenSaver.Lock: no session bus",
                                      "lock: xdg-screensaver lock: exit 0"}));
}

TEST_F(LockChainTest, AHangingStepIsCutOff) {
  program("loginctl", "sleep 60");
  program("xdg-screensaver", "exit 0");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(LinuxWorkstation(std::chrono::milliseconds(300)).lock().ok());
  // A hang guard, not a speed target: without the limit this takes a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(calls(), "loginctl lock-session\nxdg-screensaver lock\n");
}

TEST_F(LockChainTest, NoLockerAtAllIsReportedNotHidden) {
  ::setenv("PATH", dir_.c_str(), 1);
  Result<void> r = LinuxWorkstation(std::chrono::milliseconds(300)).lock();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("no session locker answered"), std::string::npos) << r.error();
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(home_.log_lines().back(), "lock: no way of locking worked");
}

// The probe names the locker lock() would try first, and never locks.
TEST_F(LockChainTest, LockMethodIsFoundWithoutLocking) {
  struct Case {
    const char* name;
    const char* loginctl;  // its body; null: none on PATH
    const char* session_id;
    bool xdg;
    const char* method;  // null: none found
  } cases[] = {
      {"session from the environment", "exit 0", "7", true, "loginctl (session 7)"},
      {"session asked of logind", "echo 3", nullptr, true, "loginctl (session 3)"},
      {"logind without a session", "exit 1", nullptr, true, "xdg-screensaver"},
      {"a hanging logind is cut off", "/bin/sleep 60", nullptr, true, "xdg-screensaver"},
      {"nothing at all", nullptr, nullptr, false, nullptr},
  };
  home_.env().set("XDG_SESSION_ID", std::nullopt);  // put back at the end
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("PATH", dir_.c_str(), 1);
    if (c.loginctl) program("loginctl", c.loginctl);
    if (c.xdg) program("xdg-screensaver", "exit 0");
    if (c.session_id) {
      ::setenv("XDG_SESSION_ID", c.session_id, 1);
    } else {
      ::unsetenv("XDG_SESSION_ID");
    }
    Result<std::string> m = LinuxWorkstation(std::chrono::milliseconds(300)).lock_method();
    if (c.method) {
      ASSERT_TRUE(m.ok()) << m.error();
      EXPECT_EQ(*m, c.method);
    } else {
      EXPECT_FALSE(m.ok());
    }
    EXPECT_EQ(calls().find("lock"), std::string::npos) << calls();
  }
}

// With the display gone only logind can lock: no fallback to the X-based steps, whatever it says.
TEST_F(LockChainTest, ThroughLogindIsLoginctlAlone) {
  const std::pair<const char*, bool> cases[] = {{"exit 0", true}, {"exit 1", false},
                                                {"sleep 60", false}};
  program("xdg-screensaver", "exit 0");
  for (const auto& [body, locks] : cases) {
    program("loginctl", body);
    fs::remove(dir_ / "calls");
    Result<void> r = LinuxWorkstation(std::chrono::milliseconds(300)).lock_through_logind();
    EXPECT_EQ(r.ok(), locks) << body;
    if (!locks) {
      EXPECT_EQ(r.error(), "loginctl lock-session did not succeed") << body;
    }
    EXPECT_EQ(calls(), "loginctl lock-session\n") << body;
  }
}

// The watchdog's side: what the guard's end of the pair does decides whether it locks.
TEST(Watchdog, LocksWhenTheGuardGoesOrFallsSilentAndNotWhenTold) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(int guard_end)> guard;  // what the guard does, on a thread of its own
    bool locks;
    const char* line;  // the log's reason, "" when nothing is said
  } cases[] = {
      {"told to end quietly", [](int g) { (void)::send(g, "bbq", 3, MSG_NOSIGNAL); }, false, ""},
      {"the guard died", [](int g) { ::close(g); }, true,
       "watchdog: the guard has gone while armed; locking the session"},
      {"the guard stopped beating", [](int) {}, true,
       "watchdog: the guard has not beaten for 2000 ms while armed; locking the session"},
      {"beats keep it waiting",
       [](int g) {
         for (int i = 0; i < 15; ++i) {
           (void)::send(g, "b", 1, MSG_NOSIGNAL);
           std::this_thread::sleep_for(200ms);
         }
         (void)::send(g, "q", 1, MSG_NOSIGNAL);
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<int> locks{0};
    std::thread guard([&] { c.guard(fds[0]); });
    const auto start = std::chrono::steady_clock::now();
    const int code = run_watchdog(fds[1], [&] {
      ++locks;
      return success();
    });
    const auto took = std::chrono::steady_clock::now() - start;
    guard.join();
    ::close(fds[1]);
    if (std::string(c.name) != "the guard died") ::close(fds[0]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(locks.load(), c.locks ? 1 : 0);
    if (*c.line) {
      EXPECT_NE(home.log().find(c.line), std::string::npos) << home.log();
      EXPECT_NE(home.log().find("watchdog: session locked"), std::string::npos);
    } else {
      EXPECT_EQ(home.log(), "");
    }
    if (std::string(c.name) == "the guard stopped beating") {
      EXPECT_GE(took, 2000ms);
      EXPECT_LT(took, 4000ms);
    }
  }
}

// The guard's side: a beat and the quiet end reach the watchdog in order, on the descriptor
// number appended to its arguments.
TEST(Watchdog, TheGuardsEndBeatsAndEndsQuietly) {
  test::TempDir dir;
  const fs::path heard = dir.path() / "heard";
  auto watch = start_linux_watch(
      "/bin/sh", {"-c", "cat <&\"$1\" > '" + heard.string() + "'", "sh"});
  ASSERT_TRUE(watch.ok()) << watch.error();
  EXPECT_TRUE((*watch)->beat());
  watch->reset();  // the disarm
  std::string got;
  for (int i = 0; i < 500 && got != "bbq"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(heard);
    got.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_EQ(got, "bbq");  // one beat at the start, one asked for, then the quiet end
}

}  // namespace
}  // namespace lidward
