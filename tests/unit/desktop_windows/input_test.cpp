#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "input_seen.h"
#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;
using desktop::sample_until;
using desktop::Seen;

namespace {

// Our window in front, the pointer over it: Wine hands raw input only what reaches its windows.
class WinInput : public ::testing::Test {
 protected:
  void SetUp() override {
    DESKTOP_REQUIRE(xdotool);
    front_.emplace(0, 0, 640, 400, desktop::FrontWindow::Kind::Plain);
    ASSERT_TRUE(front_->focus());
    probe_.sample(vk::kWatched);  // raw input from here on
  }
  // xdotool's arguments, a tap of `sym` held `ms` milliseconds.
  static std::wstring tap(const char* sym, int ms) {
    const std::wstring k(sym, sym + strlen(sym));
    if (ms == 0) return L"xdotool key --delay 0 " + k;
    return L"xdotool keydown " + k + L" sleep 0." + (ms < 100 ? L"0" : L"") + std::to_wstring(ms) +
           L" keyup " + k;
  }

  std::optional<desktop::FrontWindow> front_;
  WinInputProbe probe_;
};

TEST(WinInputProbe, CursorFollowsThePointer) {
  DESKTOP_REQUIRE(xdotool);
  WinInputProbe probe;
  ASSERT_TRUE(probe.check_usable().ok());
  for (Point target : {Point{123, 456}, Point{7, 9}, Point{900, 30}}) {
    desktop::x_tool(L"xdotool mousemove " + std::to_wstring(target.x) + L" " +
                    std::to_wstring(target.y));
    Point seen{-1, -1};
    EXPECT_TRUE(desktop::wait_for([&] {
      const std::optional<Point> p = probe.sample({}).cursor;
      if (p) seen = *p;
      return p && seen.x == target.x && seen.y == target.y;
    })) << "cursor at "
        << seen.x << "," << seen.y << ", expected " << target.x << "," << target.y;
  }
}

TEST(WinInputProbe, KeysSeenFromAnotherThread) {
  DESKTOP_REQUIRE(xdotool);
  // Wine reports key states only while one of the process's windows has the focus.
  desktop::ColourWindow focus(0, 0, 120, 120, RGB(0, 0, 255));
  ASSERT_TRUE(desktop::wait_for([&] { return GetForegroundWindow() == focus.hwnd(); }));
  desktop::x_tool(L"xdotool mousemove 60 60 click 1");

  // The monitor polls on its own thread while the UI thread runs its message loop.
  WinInputProbe probe;
  const uint8_t codes[] = {vk::kA, vk::key('7'), vk::kEnter, vk::kF1, vk::kLeft};
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> seen_mask{0};
  std::thread monitor([&] {
    while (!stop) {
      const KeySnapshot down = probe.sample(codes).keys;
      uint32_t mask = 0;
      for (size_t i = 0; i < std::size(codes); ++i) {
        if (down.test(codes[i])) mask |= 1u << i;
      }
      seen_mask = mask;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  struct Key {
    const wchar_t* xname;
    uint32_t bit;
  } keys[] = {
      {L"a", 1u << 0}, {L"7", 1u << 1}, {L"Return", 1u << 2}, {L"F1", 1u << 3}, {L"Left", 1u << 4}};
  for (const Key& k : keys) {
    desktop::x_tool(std::wstring(L"xdotool keydown ") + k.xname);
    EXPECT_TRUE(desktop::wait_for([&] { return seen_mask.load() == k.bit; }))
        << "while holding " << std::string(k.xname, k.xname + wcslen(k.xname)) << " saw mask "
        << seen_mask.load();
    desktop::x_tool(std::wstring(L"xdotool keyup ") + k.xname);
    EXPECT_TRUE(desktop::wait_for([&] { return seen_mask.load() == 0; }))
        << "after releasing " << std::string(k.xname, k.xname + wcslen(k.xname));
  }
  stop = true;
  monitor.join();
}

// Taps shorter than a poll: each seen once, by its virtual key, and up again afterwards.
TEST_F(WinInput, TapsBetweenSamplesAreSeenOnce) {
  using namespace vk;
  const std::pair<const char*, uint8_t> keys[] = {
      {"a", kA},         {"q", key('q')},    {"7", key('7')},      {"0", k0},
      {"space", kSpace}, {"Return", kEnter}, {"KP_Enter", kEnter}, {"BackSpace", kBack},
      {"F5", kF1 + 4},   {"F12", kF12},      {"Left", kLeft},      {"Down", kDown}};
  for (const int held : {0, 10, 20}) {
    for (const auto& [sym, code] : keys) {
      SCOPED_TRACE(std::string(sym) + " held " + std::to_string(held) + " ms");
      desktop::x_tool(tap(sym, held));
      const Seen seen = sample_until(probe_, [&](const Seen& s) { return s.presses[code] > 0; });
      EXPECT_EQ(seen.presses[code], 1);
      EXPECT_EQ(seen.total_presses, 1);
      EXPECT_FALSE(seen.other_key);
      EXPECT_TRUE(seen.last_keys.none()) << "still down: " << seen.last_keys;
    }
  }
}

// Every key outside the watched set is activity, the keypad's arrows too.
TEST_F(WinInput, UnwatchedKeysAreOtherKeys) {
  for (const char* sym :
       {"Tab", "Escape", "Delete", "Home", "End", "Prior", "Next", "Insert", "KP_1", "KP_4", "KP_8",
        "KP_Add", "comma", "minus", "Control_L", "Shift_L", "Shift_R", "alt+Tab"}) {
    SCOPED_TRACE(sym);
    desktop::x_tool(tap(sym, 0));
    const Seen seen = sample_until(probe_, [](const Seen& s) { return s.other_key; });
    EXPECT_TRUE(seen.other_key);
    EXPECT_EQ(seen.total_presses, 0);
  }
}

// Buttons and wheel steps are activity, latched for one sample, and wake whoever listens.
TEST_F(WinInput, ClicksAndWheelStepsAreSeenAndWakeTheListener) {
  std::atomic<int> woken{0};
  const auto watching = probe_.watch([&] { ++woken; });
  ASSERT_TRUE(watching);
  for (const char* button : {"1", "2", "3", "4", "5", "6", "7"}) {
    SCOPED_TRACE(button);
    const int before = woken.load();
    desktop::x_tool(std::wstring(L"xdotool click ") + std::wstring(button, button + 1));
    const Seen seen = sample_until(probe_, [](const Seen& s) { return s.button; });
    EXPECT_TRUE(seen.button);
    EXPECT_FALSE(seen.other_key);
    EXPECT_FALSE(probe_.sample(vk::kWatched).button) << "latched for one sample only";
    EXPECT_GT(woken.load(), before);
  }
}

// A jump and back between two samples leaves its path, however near the start the pointer ends.
TEST_F(WinInput, AJumpAndBackLeavesItsPath) {
  const POINT c = front_->centre();
  for (const char* pause : {"0.005", "0.02"}) {
    SCOPED_TRACE(pause);
    desktop::x_tool(L"xdotool mousemove " + std::to_wstring(c.x) + L" " + std::to_wstring(c.y));
    sample_until(probe_, [](const Seen&) { return false; });
    desktop::x_tool(std::wstring(L"xdotool mousemove_relative 200 0 sleep ") +
                    std::wstring(pause, pause + strlen(pause)) + L" mousemove_relative -- -200 0");
    const Seen seen = sample_until(probe_, [](const Seen& s) { return s.motion >= 400; });
    EXPECT_GE(seen.motion, 400u);
    const std::optional<Point> at = probe_.sample({}).cursor;
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, c.x);
  }
}

}  // namespace
