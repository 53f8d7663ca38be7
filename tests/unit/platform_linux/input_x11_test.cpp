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
#include "platform/fake/inert_ports.h"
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
  const KeySnapshot s = in.sample(vk::kWatched).keys;
  std::vector<uint8_t> out;
  for (uint8_t c : vk::kWatched) {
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
  EXPECT_EQ(down_codes(in), (std::vector<uint8_t>{vk::kA}));
  ASSERT_EQ(xdotool(xvfb.display(), {"keyup", "a"}), 0);
  EXPECT_TRUE(down_codes(in).empty());
}

TEST_F(X11InputTest, KeysymsMapToTheirVirtualKeys) {
  X11Input in(xvfb.display());
  using namespace vk;
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"0", {k0}},         {"5", {key('5')}},    {"z", {kZ}},            {"BackSpace", {kBack}},
      {"space", {kSpace}}, {"Return", {kEnter}}, {"KP_Enter", {kEnter}}, {"F1", {kF1}},
      {"F12", {kF12}},     {"Left", {kLeft}},    {"Up", {kUp}},          {"Right", {kRight}},
      {"Down", {kDown}},   {"Shift_L", {}},      {"Tab", {}},            {"Escape", {}},
      {"KP_1", {}},        {"Control_L", {}},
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
  const InputSample s = in.sample({});
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(s.cursor->x, 123);
  EXPECT_EQ(s.cursor->y, 45);
  EXPECT_EQ(in.keymap_queries(), 0u) << "no keys asked for, none queried";
}

// A monitor on the X11 adapter: one pointer query and one keymap query per poll, and it sees
// a key pressed while none of our windows exists.
TEST_F(X11InputTest, MonitorPollCostsOnePointerAndOneKeymapQuery) {
  X11Input in(xvfb.display());
  VirtualClock clock;
  InertPorts inert;
  const Platform platform = inert.complete({.input = &in, .clock = &clock});
  std::atomic<int> alarms{0};
  guard::Options options;
  options.trace = [](std::string_view) {};
  options.alarm = [&](const shell::AppHandle&, const Platform&) { ++alarms; };
  guard::MonitorParams params;
  params.generation = set_armed();
  guard::start_monitor(params, platform, options);
  ASSERT_TRUE(clock.advance(3s));
  for (int i = 1; i < 10; ++i) ASSERT_TRUE(clock.advance(50ms));
  // Start and end of the grace period (the cursor alone), then one pair per poll, sent in one
  // round trip.
  EXPECT_EQ(in.pointer_queries(), 2u + 10u);
  EXPECT_EQ(in.keymap_queries(), 10u);
  EXPECT_EQ(alarms.load(), 0);
  ASSERT_EQ(xdotool(xvfb.display(), {"keydown", "a"}), 0);
  ASSERT_TRUE(clock.advance(50ms));
  EXPECT_EQ(alarms.load(), 1);
  ASSERT_EQ(xdotool(xvfb.display(), {"keyup", "a"}), 0);
  ARMED.store(false);
  ASSERT_TRUE(clock.advance(50ms));
  EXPECT_EQ(clock.enrolled(), 0u);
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
    const InputSample s = in.sample(vk::kWatched);
    EXPECT_FALSE(s.cursor);
    EXPECT_TRUE(s.keys.none());
  }
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_NE(X11Input().check_usable().error().find("Wayland"), std::string::npos);
  ::unsetenv("XDG_SESSION_TYPE");
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_NE(X11Input().check_usable().error().find("Wayland"), std::string::npos);
}

}  // namespace
}  // namespace lidward
