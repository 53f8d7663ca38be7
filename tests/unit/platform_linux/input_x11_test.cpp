// The X11 input adapter against a private Xvfb, driven by xdotool.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/state.h"
#include "guard/armed.h"
#include "guard/monitor.h"
#include "guard/trace.h"
#include "platform/fake/virtual_clock.h"
#include "platform/linux/input_x11.h"
#include "harness/xvfb_server.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;
using testing::XvfbServer;

// Runs xdotool on the display and waits for it; its exit code.
int xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string disp = "DISPLAY=" + display;
  std::vector<char*> envp = {disp.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> down_codes(X11Input& in) {
  const KeySnapshot s = in.keys_down(guard::kWatchedKeys);
  std::vector<uint8_t> out;
  for (uint8_t c : guard::kWatchedKeys) {
    if (s[c]) out.push_back(c);
  }
  return out;
}

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  }
  XvfbServer xvfb{"640x480x24"};
};

TEST_F(X11InputTest, KeydownAIsSeenAsVirtualKey41) {
  X11Input in(xvfb.display());
  ASSERT_TRUE(in.check_usable().ok());
  EXPECT_TRUE(down_codes(in).empty());
  ASSERT_EQ(xdotool(xvfb.display(), {"keydown", "a"}), 0);
  EXPECT_EQ(down_codes(in), (std::vector<uint8_t>{0x41}));
  ASSERT_EQ(xdotool(xvfb.display(), {"keyup", "a"}), 0);
  EXPECT_TRUE(down_codes(in).empty());
}

TEST_F(X11InputTest, KeysymsMapToTheirVirtualKeys) {
  X11Input in(xvfb.display());
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"0", {0x30}},     {"5", {0x35}},      {"z", {0x5A}},        {"BackSpace", {0x08}},
      {"space", {0x20}}, {"Return", {0x0D}}, {"KP_Enter", {0x0D}}, {"F1", {0x70}},
      {"F12", {0x7B}},   {"Left", {0x25}},   {"Up", {0x26}},       {"Right", {0x27}},
      {"Down", {0x28}},  {"Shift_L", {}},    {"Tab", {}},          {"Escape", {}},
      {"KP_1", {}},      {"Control_L", {}},
  };
  for (const auto& [sym, expected] : cases) {
    SCOPED_TRACE(sym);
    ASSERT_EQ(xdotool(xvfb.display(), {"keydown", sym}), 0);
    EXPECT_EQ(down_codes(in), expected);
    ASSERT_EQ(xdotool(xvfb.display(), {"keyup", sym}), 0);
  }
}

TEST_F(X11InputTest, PointerPositionOnTheRootWindow) {
  X11Input in(xvfb.display());
  ASSERT_EQ(xdotool(xvfb.display(), {"mousemove", "123", "45"}), 0);
  Point p{-1, -1};
  ASSERT_TRUE(in.cursor_pos(p));
  EXPECT_EQ(p.x, 123);
  EXPECT_EQ(p.y, 45);
}

// A monitor on the X11 adapter: one pointer query and one keymap query per poll, and it sees
// a key pressed while none of our windows exists.
TEST_F(X11InputTest, MonitorPollCostsOnePointerAndOneKeymapQuery) {
  X11Input in(xvfb.display());
  VirtualClock clock;
  Platform platform;
  platform.input = &in;
  platform.clock = &clock;
  std::atomic<int> alarms{0};
  guard::set_trace_sink([](std::string_view) {});
  guard::set_alarm_hook([&](const shell::AppHandle&, const Platform&) { ++alarms; });
  ARMED.store(true);
  guard::start_monitor(guard::MonitorParams{}, platform);
  ASSERT_TRUE(clock.advance(3s));
  for (int i = 1; i < 10; ++i) ASSERT_TRUE(clock.advance(50ms));
  // Start and end of the grace period, then one pair per poll, sent in one round trip (the
  // keymaps fetched with the two grace-period pointer queries go unused).
  EXPECT_EQ(in.pointer_queries(), 2u + 10u);
  EXPECT_EQ(in.keymap_queries(), 2u + 10u);
  EXPECT_EQ(alarms.load(), 0);
  ASSERT_EQ(xdotool(xvfb.display(), {"keydown", "a"}), 0);
  ASSERT_TRUE(clock.advance(50ms));
  EXPECT_EQ(alarms.load(), 1);
  ASSERT_EQ(xdotool(xvfb.display(), {"keyup", "a"}), 0);
  ARMED.store(false);
  ASSERT_TRUE(clock.advance(50ms));
  EXPECT_EQ(clock.enrolled(), 0u);
  guard::set_alarm_hook({});
  guard::set_trace_sink({});
}

TEST(X11InputUsable, FailsWithoutADisplayOrInAWaylandSession) {
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_SESSION_TYPE");
  ::unsetenv("DISPLAY");
  {
    X11Input in;
    Result<void> r = in.check_usable();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("DISPLAY"), std::string::npos) << r.error();
    Point p{7, 7};
    EXPECT_FALSE(in.cursor_pos(p));
    EXPECT_EQ(p.x, 7);
  }
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_NE(X11Input().check_usable().error().find("Wayland"), std::string::npos);
  ::unsetenv("XDG_SESSION_TYPE");
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_NE(X11Input().check_usable().error().find("Wayland"), std::string::npos);
}

}  // namespace
}  // namespace lidward
