// The lock chain: the first step that succeeds ends it; a step that hangs is cut off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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
}

}  // namespace
}  // namespace lidward
