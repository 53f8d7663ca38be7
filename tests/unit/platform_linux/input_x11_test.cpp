// The X11 input adapter against a private Xvfb, driven by xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "guard/armed.h"
#include "guard/monitor.h"
#include "platform/fake/inert_ports.h"
#include "platform/fake/virtual_clock.h"
#include "platform/linux/input_x11.h"

#include <X11/Xlib.h>
#include "harness/xvfb_server.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;
using testing::XvfbServer;

// Runs a program (found on PATH) and waits for it; its exit code.
int run(std::vector<std::string> args, const std::string& display = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string disp = "DISPLAY=" + display;
  std::vector<char*> envp = {disp.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs xdotool on the display and waits for it; its exit code. It ends with a question the server
// answers only after the input before it, so the input is in by the time xdotool exits.
int xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  args.push_back("getmouselocation");
  return run(std::move(args), display);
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

// A monitor on the X11 adapter and the virtual clock, counting its alarms and its trace lines.
class X11Monitor {
 public:
  explicit X11Monitor(X11Input& in, uint32_t sensitivity = 3, std::string password = {},
                      guard::DisarmMode mode = guard::DisarmMode::Lenient)
      : in_(in), platform_(inert_.complete({.input = &in, .clock = &clock})) {
    options_.trace = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    options_.alarm = [this](const shell::AppHandle&, const Platform&, guard::AlarmRun&) {
      ++alarms;
    };
    params_.threshold = guard::movement_threshold(sensitivity);
    params_.password = std::move(password);
    params_.disarm_mode = mode;
    params_.generation = set_armed();
    guard::start_monitor(params_, platform_, options_);
    // Through the grace period to the first poll.
    EXPECT_TRUE(clock.advance(3s));
  }
  ~X11Monitor() {
    set_disarmed();
    EXPECT_TRUE(clock.advance(50ms));
    EXPECT_EQ(clock.enrolled(), 0u);
  }
  // What the server sent before it arrives with this step, as a poll 50 ms later saw it.
  bool poll() {
    in_.settle();
    return clock.advance(50ms);
  }
  // To the monitor's next look that nothing woke.
  bool look_again() { return clock.advance(guard::kQuietLook); }
  std::vector<std::string> trace() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  VirtualClock clock;
  std::atomic<int> alarms{0};

 private:
  X11Input& in_;
  InertPorts inert_;
  Platform platform_;
  guard::Options options_;
  guard::MonitorParams params_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Keys come as events, never as queries. A quiet armed monitor does not sample at all; the
// adapter asks for the pointer at every sample, or, by default, only once input was heard (or a
// second has passed). Either way a key pressed while none of our windows exists, and a pointer
// move, are seen.
TEST_F(X11InputTest, MonitorPollsAskForThePointerOnlyAsNeeded) {
  using Q = X11Input::PointerQueries;
  for (const Q queries : {Q::EveryPoll, Q::OnInput}) {
    SCOPED_TRACE(queries == Q::EveryPoll ? "every poll" : "on input");
    for (const char* what : {"key", "pointer"}) {
      SCOPED_TRACE(what);
      ASSERT_EQ(xdotool(xvfb.display(), {"mousemove", "320", "240"}), 0);
      X11Input in(xvfb.display(), queries);
      ASSERT_TRUE(in.hears_events());
      X11Monitor m(in);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 1; i < 10; ++i) ASSERT_TRUE(m.poll());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      // Start and end of the grace period and the first look; quiet, the adapter asks only at
      // the start (and once a second).
      if (queries == Q::EveryPoll) {
        EXPECT_EQ(in.pointer_queries(), 2u + 1u);
      } else {
        EXPECT_LE(in.pointer_queries(), 1u + 1u + static_cast<uint64_t>(seconds));
      }
      EXPECT_EQ(in.keymap_queries(), 0u);
      EXPECT_EQ(m.alarms.load(), 0);
      if (std::string_view(what) == "key") {
        ASSERT_EQ(xdotool(xvfb.display(), {"keydown", "a"}), 0);
      } else {
        ASSERT_EQ(xdotool(xvfb.display(), {"mousemove_relative", "100", "60"}), 0);
      }
      ASSERT_TRUE(m.poll());
      EXPECT_EQ(m.alarms.load(), 1);
      if (std::string_view(what) == "key") {
        ASSERT_EQ(xdotool(xvfb.display(), {"keyup", "a"}), 0);
      }
    }
  }
}

// A program that moves the pointer itself raises no input event: its warp is seen all the same,
// by the samples after a second, whose query waits for no answer.
TEST_F(X11InputTest, AWarpIsSeenWithinTheSecond) {
  ASSERT_EQ(xdotool(xvfb.display(), {"mousemove", "100", "100"}), 0);
  X11Input in(xvfb.display());
  ASSERT_TRUE(in.hears_events());
  in.sample({});
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 200, 150);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::optional<Point> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = in.sample({}).cursor;
    if (seen && seen->x == 200) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->x, 200);
  EXPECT_EQ(seen->y, 150);
}

// Where watching begins is asked of the server, never taken from an older answer: a pointer that
// a program moved before the arming, unheard, raises nothing afterwards.
TEST_F(X11InputTest, APointerWarpedBeforeTheArmingRaisesNothing) {
  ASSERT_EQ(xdotool(xvfb.display(), {"mousemove", "100", "100"}), 0);
  X11Input in(xvfb.display());
  ASSERT_TRUE(in.hears_events());
  in.sample(vk::kWatched);
  std::this_thread::sleep_for(1100ms);
  in.sample(vk::kWatched);  // the position is old: a query goes out, its answer not awaited
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 900, 700);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  X11Monitor m(in);
  // Looks that nothing wakes, a second apart: the later ones take the answers of the queries the
  // earlier ones sent.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(m.look_again());
  }
  EXPECT_EQ(m.alarms.load(), 0) << ::testing::PrintToString(m.trace());
}

// Taps shorter than a poll: each is seen down at the next sample, with its press, and up at the
// one after.
TEST_F(X11InputTest, TapsBetweenSamplesAreSeen) {
  X11Input in(xvfb.display());
  using namespace vk;
  const std::pair<const char*, uint8_t> keys[] = {
      {"a", kA}, {"q", key('q')}, {"7", key('7')}, {"space", kSpace}, {"Return", kEnter},
      {"F5", kF1 + 4}, {"Left", kLeft}, {"BackSpace", kBack}, {"m", key('m')}, {"0", k0}};
  for (const char* held : {"0", "0.005", "0.010"}) {
    int seen = 0;
    int released = 0;
    for (int i = 0; i < 20; ++i) {
      const auto& [sym, code] = keys[static_cast<size_t>(i) % std::size(keys)];
      in.sample(kWatched);
      ASSERT_EQ(xdotool(xvfb.display(), {"keydown", sym, "sleep", held, "keyup", sym}), 0);
      const InputSample s = in.sample(kWatched);
      if (s.keys[code] && s.pressed[code] && s.keys.count() == 1 && !s.other_key) ++seen;
      if (in.sample(kWatched).keys.none()) ++released;
    }
    EXPECT_EQ(seen, 20) << "held " << held << " s";
    EXPECT_EQ(released, 20) << "held " << held << " s";
  }
}

// A jump and return within 5 ms between two polls raises the alarm, each time.
TEST_F(X11InputTest, JumpAndReturnRaisesTheAlarm) {
  X11Input in(xvfb.display());
  int alarmed = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(xdotool(xvfb.display(), {"mousemove", "320", "240"}), 0);
    X11Monitor m(in);
    ASSERT_TRUE(m.poll());
    ASSERT_EQ(xdotool(xvfb.display(), {"mousemove_relative", "--", "40", "0", "sleep", "0.005",
                                       "mousemove_relative", "--", "-40", "0"}),
              0);
    ASSERT_TRUE(m.poll());
    if (m.alarms.load() == 1) ++alarmed;
  }
  EXPECT_EQ(alarmed, 10);
}

// Buttons and wheel steps are activity; the adapter reports them apart from the keys.
TEST_F(X11InputTest, ClicksAndWheelStepsAreSeen) {
  X11Input in(xvfb.display());
  for (const char* button : {"1", "2", "3", "4", "5", "6", "7"}) {
    SCOPED_TRACE(button);
    in.sample(vk::kWatched);
    ASSERT_EQ(xdotool(xvfb.display(), {"click", button}), 0);
    const InputSample s = in.sample(vk::kWatched);
    EXPECT_TRUE(s.button);
    EXPECT_FALSE(s.other_key);
    EXPECT_FALSE(in.sample(vk::kWatched).button) << "latched until one sample only";
  }
  X11Monitor m(in);
  ASSERT_EQ(xdotool(xvfb.display(), {"click", "1"}), 0);
  ASSERT_TRUE(m.poll());
  EXPECT_EQ(m.alarms.load(), 1);
  EXPECT_EQ(m.trace(), (std::vector<std::string>{"[Corvix] 鼠标按键", "[Corvix] 无密码模式，按键触发警报！"}));
}

// Every key outside the watched set is activity, tapped or held.
TEST_F(X11InputTest, UnwatchedKeysAreSeen) {
  X11Input in(xvfb.display());
  const char* keys[] = {"Tab",      "Escape",    "Delete",  "Home",      "End",     "Prior",
                        "Next",     "Insert",    "KP_1",    "KP_Add",    "comma",   "minus",
                        "Menu",     "Print",     "Control_L", "Alt_L",   "Super_L", "Shift_L",
                        "Shift_R",  "Caps_Lock", "Num_Lock", "XF86AudioMute"};
  int seen = 0;
  for (const char* sym : keys) {
    SCOPED_TRACE(sym);
    in.sample(vk::kWatched);
    ASSERT_EQ(xdotool(xvfb.display(), {"key", sym}), 0);
    const InputSample s = in.sample(vk::kWatched);
    EXPECT_TRUE(s.keys.none());
    if (s.other_key) ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(std::size(keys)));
  // Through the monitor: the alarm without a password, a wrong entry in strict mode.
  {
    X11Monitor m(in);
    ASSERT_EQ(xdotool(xvfb.display(), {"key", "Tab"}), 0);
    ASSERT_TRUE(m.poll());
    EXPECT_EQ(m.alarms.load(), 1);
  }
  {
    X11Monitor m(in, 3, "1234", guard::DisarmMode::Strict);
    ASSERT_EQ(xdotool(xvfb.display(), {"key", "Escape"}), 0);
    ASSERT_TRUE(m.poll());
    EXPECT_EQ(m.alarms.load(), 1);
    EXPECT_EQ(m.trace(), (std::vector<std::string>{"[Corvix] 其他键",
                                                   "[Corvix] 严守模式：功能键触发，判定输错",
                                                   "[Corvix] 严守模式，输入错误，触发警报！"}));
  }
}

// Slow movement adds up: below half the threshold per poll, at every speed, from where watching
// began. A program's warps raise no input event: the monitor's look when nothing woke it sees
// where they took the pointer (asked for at every sample here). A new adapter each round: the
// warp to the start is no input, and the virtual clock crosses the grace period faster than the
// second in which an unheard warp is seen.
TEST_F(X11InputTest, SlowMovementRaisesTheAlarm) {
  for (const int step : {4, 10, 12}) {
    for (const bool relative : {true, false}) {
      SCOPED_TRACE(std::to_string(step) + (relative ? " px relative" : " px warped"));
      ASSERT_EQ(xdotool(xvfb.display(), {"mousemove", "20", "240"}), 0);
      X11Input in(xvfb.display(), relative ? X11Input::PointerQueries::OnInput
                                           : X11Input::PointerQueries::EveryPoll);
      X11Monitor m(in);
      int polls = 0;
      const int quiet_look = static_cast<int>(guard::kQuietLook / 50ms);
      for (int x = 20 + step; polls < quiet_look && m.alarms.load() == 0; x += step) {
        // Warped no farther than the drift limit's first step beyond.
        if (relative || x <= 20 + 120 + step) {
          const std::vector<std::string> move =
              relative ? std::vector<std::string>{"mousemove_relative", std::to_string(step), "0"}
                       : std::vector<std::string>{"mousemove", std::to_string(x), "240"};
          ASSERT_EQ(xdotool(xvfb.display(), move), 0);
        }
        ASSERT_TRUE(m.poll());
        ++polls;
      }
      EXPECT_EQ(m.alarms.load(), 1);
      ASSERT_FALSE(m.trace().empty());
      if (relative) {
        // Four thresholds of 30 px, 120 px: the first step beyond.
        EXPECT_EQ(polls, 120 / step + 1);
        EXPECT_EQ(m.trace()[0].rfind("[Corvix] 鼠标累计移动检测! distance=", 0), 0u)
            << m.trace()[0];
      } else {
        // Seen by the first look that nothing woke, as one move.
        EXPECT_EQ(polls, quiet_look);
        EXPECT_EQ(m.trace()[0].rfind("[Corvix] 鼠标移动检测! distance=", 0), 0u) << m.trace()[0];
      }
    }
  }
}

// Letters by the key, whatever the layout: with Russian first (Latin second) and Russian alone,
// the key of each Latin letter reads as that letter, and the table follows the layout change.
TEST_F(X11InputTest, RussianLayoutStillWatchesEveryLetter) {
  X11Input in(xvfb.display());
  // The Cyrillic letter on each Latin letter's key, a to z.
  const char* cyrillic[] = {
      "Cyrillic_ef",   "Cyrillic_i",    "Cyrillic_es",   "Cyrillic_ve",      "Cyrillic_u",
      "Cyrillic_a",    "Cyrillic_pe",   "Cyrillic_er",   "Cyrillic_sha",     "Cyrillic_o",
      "Cyrillic_el",   "Cyrillic_de",   "Cyrillic_softsign", "Cyrillic_te",  "Cyrillic_shcha",
      "Cyrillic_ze",   "Cyrillic_shorti", "Cyrillic_ka", "Cyrillic_yeru",    "Cyrillic_ie",
      "Cyrillic_ghe",  "Cyrillic_em",   "Cyrillic_tse",  "Cyrillic_che",     "Cyrillic_en",
      "Cyrillic_ya"};
  for (const char* layout : {"ru,us", "ru"}) {
    SCOPED_TRACE(layout);
    const uint64_t builds = in.table_builds();
    ASSERT_EQ(run({"setxkbmap", "-display", xvfb.display(), "-layout", layout}), 0);
    // The new table is built once the server's notice arrives.
    for (int i = 0; i < 200 && in.table_builds() == builds; ++i) {
      in.sample({});
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(in.table_builds(), builds);
    int seen = 0;
    for (char c = 'a'; c <= 'z'; ++c) {
      in.sample(vk::kWatched);
      ASSERT_EQ(xdotool(xvfb.display(), {"key", cyrillic[c - 'a']}), 0);
      const InputSample s = in.sample(vk::kWatched);
      if (s.keys[vk::key(c)] && s.keys.count() == 1) ++seen;
      else ADD_FAILURE() << c << " read as " << s.keys;
    }
    EXPECT_EQ(seen, 26);
  }
  ASSERT_EQ(run({"setxkbmap", "-display", xvfb.display(), "-layout", "us"}), 0);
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
