#include <array>
#include <cstring>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"
#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;

namespace {

// What samples saw, added up: how often each watched key went down, and the rest.
struct Seen {
  std::array<int, 256> presses{};
  int total_presses = 0;
  bool other_key = false;
  bool button = false;
  uint64_t motion = 0;
  KeySnapshot last_keys;

  void add(const InputSample& s) {
    for (size_t c = 0; c < 256; ++c) {
      if (s.pressed[c]) {
        ++presses[c];
        ++total_presses;
      }
    }
    other_key = other_key || s.other_key;
    button = button || s.button;
    motion += s.motion;
    last_keys = s.keys;
  }
};

// Samples every 10 ms until `done` holds (or two seconds pass), then a little longer, so that
// what would come twice comes too. Input reaches Wine's windows through the X server, so it
// shows some milliseconds after xdotool has sent it.
Seen sample_until(WinInputProbe& probe, const std::function<bool(const Seen&)>& done) {
  Seen seen;
  const auto sample = [&] {
    seen.add(probe.sample(vk::kWatched));
    return false;
  };
  desktop::wait_for(
      [&] {
        sample();
        return done(seen);
      },
      std::chrono::seconds(2));
  desktop::wait_for(sample, std::chrono::milliseconds(150));
  return seen;
}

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
    return L"xdotool keydown " + k + L" sleep 0." + (ms < 100 ? L"0" : L"") +
           std::to_wstring(ms) + L" keyup " + k;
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
    })) << "cursor at " << seen.x << "," << seen.y << ", expected " << target.x << ","
        << target.y;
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
  } keys[] = {{L"a", 1u << 0}, {L"7", 1u << 1}, {L"Return", 1u << 2}, {L"F1", 1u << 3},
              {L"Left", 1u << 4}};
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
      {"a", kA},          {"q", key('q')},   {"7", key('7')},        {"0", k0},
      {"space", kSpace},  {"Return", kEnter}, {"KP_Enter", kEnter},  {"BackSpace", kBack},
      {"F5", kF1 + 4},    {"F12", kF12},     {"Left", kLeft},        {"Down", kDown}};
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
  for (const char* sym : {"Tab", "Escape", "Delete", "Home", "End", "Prior", "Next", "Insert",
                          "KP_1", "KP_4", "KP_8", "KP_Add", "comma", "minus", "Control_L",
                          "Shift_L", "Shift_R", "alt+Tab"}) {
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
  probe_.on_input([&] { ++woken; });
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
  probe_.on_input(nullptr);
}

// A jump and back between two samples leaves its path, however near the start the pointer ends.
TEST_F(WinInput, AJumpAndBackLeavesItsPath) {
  const POINT c = front_->centre();
  for (const char* pause : {"0.005", "0.02"}) {
    SCOPED_TRACE(pause);
    desktop::x_tool(L"xdotool mousemove " + std::to_wstring(c.x) + L" " + std::to_wstring(c.y));
    sample_until(probe_, [](const Seen&) { return false; });
    desktop::x_tool(std::wstring(L"xdotool mousemove_relative 200 0 sleep ") +
                    std::wstring(pause, pause + strlen(pause)) +
                    L" mousemove_relative -- -200 0");
    const Seen seen = sample_until(probe_, [](const Seen& s) { return s.motion >= 400; });
    EXPECT_GE(seen.motion, 400u);
    const std::optional<Point> at = probe_.sample({}).cursor;
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, c.x);
  }
}

// The letters of the layout in front: AZERTY's own, and with a Cyrillic layout, alone or with a
// Latin one, the Latin letter of each key's place. The layout changes while the probe runs.
// Under Wine only a thread that reads X events sees a new layout: the window in front and the
// samples are this thread's.
TEST(WinInputLayout, LettersFollowTheLayoutInFront) {
  DESKTOP_REQUIRE(xdotool);
  DESKTOP_REQUIRE(setxkbmap);
  desktop::ColourWindow front(0, 0, 200, 200, RGB(0, 128, 0));
  desktop::x_tool(L"xdotool mousemove 100 100 click 1");
  ASSERT_TRUE(desktop::wait_for([&] { return GetForegroundWindow() == front.hwnd(); }));
  WinInputProbe probe;
  probe.sample(vk::kWatched);
  // The Cyrillic letter on each Latin letter's key, a to z.
  const char* cyrillic[] = {
      "Cyrillic_ef",  "Cyrillic_i",      "Cyrillic_es", "Cyrillic_ve",       "Cyrillic_u",
      "Cyrillic_a",   "Cyrillic_pe",     "Cyrillic_er", "Cyrillic_sha",      "Cyrillic_o",
      "Cyrillic_el",  "Cyrillic_de",     "Cyrillic_softsign", "Cyrillic_te", "Cyrillic_shcha",
      "Cyrillic_ze",  "Cyrillic_shorti", "Cyrillic_ka", "Cyrillic_yeru",     "Cyrillic_ie",
      "Cyrillic_ghe", "Cyrillic_em",     "Cyrillic_tse", "Cyrillic_che",     "Cyrillic_en",
      "Cyrillic_ya"};
  struct Layout {
    const wchar_t* name;
    UINT scan_of_a;  // where its a is, as Wine has it once it has taken the new layout up
    bool cyrillic;
  };
  // The next tests type on a US board again, however this one ends.
  struct UsAtTheEnd {
    ~UsAtTheEnd() { desktop::x_tool(L"setxkbmap -layout us"); }
  } us_at_the_end;
  for (const Layout& layout : {Layout{L"fr", 0x10, false}, Layout{L"ru", 0x1E, true},
                               Layout{L"ru,us", 0x1E, true}}) {
    SCOPED_TRACE(desktop::narrow(layout.name));
    desktop::x_tool(std::wstring(L"setxkbmap -layout ") + layout.name);
    ASSERT_TRUE(desktop::wait_for([&] {
      // Wine takes a new X layout up on a thread's next ToUnicodeEx.
      BYTE state[256] = {};
      wchar_t out[4];
      ToUnicodeEx('A', 0x1E, state, out, 4, 4, GetKeyboardLayout(0));
      const UINT vk = MapVirtualKeyExW(layout.scan_of_a, MAPVK_VSC_TO_VK_EX, GetKeyboardLayout(0));
      return layout.cyrillic ? vk != 'Q' : vk == 'A';
    })) << "Wine did not take the layout up";
    std::string read;
    for (char c = 'a'; c <= 'z'; ++c) {
      const std::string sym = layout.cyrillic ? std::string(cyrillic[c - 'a']) : std::string(1, c);
      desktop::x_tool(L"xdotool key --delay 0 " + std::wstring(sym.begin(), sym.end()));
      const Seen seen = sample_until(probe, [](const Seen& s) { return s.total_presses > 0; });
      for (size_t code = 0; code < 256; ++code) {
        for (int i = 0; i < seen.presses[code]; ++i) read += static_cast<char>(code);
      }
      if (seen.other_key) read += '?';
    }
    EXPECT_EQ(read, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  }
}

}  // namespace
