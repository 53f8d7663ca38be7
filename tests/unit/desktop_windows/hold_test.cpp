// The Win32 shell's keyboard and pointer holds with real X input: what they swallow reaches the
// program in front (or under the pointer) never and the guard always, once; our own window still
// gets its keys and clicks; let go, the other program gets them again.
#include <atomic>
#include <string>
#include <utility>

#include "desktop.h"
#include "input_seen.h"
#include "platform/windows/win_adapters.h"
#include "shell/win32/keyboard_hold.h"
#include "shell/win32/pointer_hold.h"

using namespace lidward;
using lidward::shell::win32::KeyboardHold;
using lidward::shell::win32::PointerHold;
using lidward::win::KeyStroke;
using lidward::win::WinInputProbe;

namespace {

TEST(Holds, WithoutASinkNeitherHoldsAnythingAndBothSaySo) {
  KeyboardHold keyboard(nullptr);
  PointerHold pointer(nullptr);
  for (const Result<void>& held : {keyboard.hold(true), pointer.hold(true)}) {
    ASSERT_FALSE(held.ok());
    EXPECT_NE(held.error().find("not held"), std::string::npos) << held.error();
  }
  EXPECT_TRUE(keyboard.hold(false).ok());
  EXPECT_TRUE(pointer.hold(false).ok());
}

// Wine hands raw input the keys a low-level hook swallowed, Windows never does: with the
// keyboard's raw input left out, as on Windows, every swallowed key still reaches the probe,
// through the hook; heard both ways, as under Wine, it counts once. Each key is followed by a
// confirmation, which installs the hook anew.
TEST(KeyboardHold, NoSwallowedKeyGoesUnjudged) {
  DESKTOP_REQUIRE(xdotool);
  desktop::Notepad notepad;
  ASSERT_TRUE(notepad.ready()) << "Notepad did not start";
  using namespace vk;
  const std::pair<const char*, uint8_t> keys[] = {
      {"a", kA},       {"z", kZ},   {"5", key('5')},   {"Return", kEnter}, {"BackSpace", kBack},
      {"F2", kF1 + 1}, {"Up", kUp}, {"space", kSpace}, {"Tab", 0},         {"Escape", 0}};
  for (const auto raw : {WinInputProbe::RawKeyboard::Ignored, WinInputProbe::RawKeyboard::Heard}) {
    const bool heard = raw == WinInputProbe::RawKeyboard::Heard;
    SCOPED_TRACE(heard ? "raw keyboard heard" : "raw keyboard ignored");
    WinInputProbe probe(raw);
    KeyboardHold hold([&probe](const KeyStroke& k) { probe.latch(k); });
    ASSERT_TRUE(notepad.focus());
    probe.sample(kWatched);
    ASSERT_TRUE(hold.hold(true).ok());
    for (const auto& [sym, code] : keys) {
      SCOPED_TRACE(sym);
      desktop::x_tool(L"xdotool key --delay 0 " + std::wstring(sym, sym + strlen(sym)));
      const desktop::Seen seen = desktop::sample_until(
          probe, [c = code](const desktop::Seen& s) { return c ? s.presses[c] > 0 : s.other_key; });
      if (code) {
        EXPECT_EQ(seen.presses[code], 1);
        EXPECT_EQ(seen.total_presses, 1);
      } else {
        EXPECT_TRUE(seen.other_key);
        EXPECT_EQ(seen.total_presses, 0);
      }
      ASSERT_TRUE(hold.hold(true).ok());
    }
    EXPECT_EQ(desktop::narrow(notepad.text()), "") << "a held key reached Notepad";

    ASSERT_TRUE(hold.hold(false).ok());
    desktop::x_tool(L"xdotool type q");
    EXPECT_TRUE(notepad.shows(L"q")) << "let go, Notepad reads " << desktop::narrow(notepad.text());
    const desktop::Seen after =
        desktop::sample_until(probe, [](const desktop::Seen&) { return false; });
    EXPECT_EQ(after.presses[key('q')], heard ? 1 : 0) << "what raw input alone hears";
    notepad.clear();
  }
}

// Our own window in front (the password dialog) types as usual; nothing is swallowed.
TEST(KeyboardHold, OurWindowInFrontGetsItsKeys) {
  DESKTOP_REQUIRE(xdotool);
  desktop::FrontWindow ours(0, 0, 300, 200);
  ASSERT_TRUE(ours.focus());
  std::atomic<int> swallowed{0};
  KeyboardHold hold([&](const KeyStroke&) { ++swallowed; });
  ASSERT_TRUE(hold.hold(true).ok());
  desktop::x_tool(L"xdotool type --delay 20 ab1");
  EXPECT_TRUE(desktop::wait_for([&] { return ours.text() == L"ab1"; }))
      << "our window reads " << desktop::narrow(ours.text());
  EXPECT_EQ(swallowed.load(), 0);
  EXPECT_TRUE(hold.hold(false).ok());
}

// Notepad under the pointer, with more lines than it shows and the caret at the top: a click
// that reaches it moves the caret, a wheel step scrolls it. Held, neither happens and each press
// and wheel step goes to the sink once (its release is swallowed without a word); let go, a click
// reaches Notepad again.
TEST(PointerHold, NoClickOrWheelStepReachesTheProgramUnderThePointer) {
  DESKTOP_REQUIRE(xdotool);
  desktop::Notepad notepad;
  ASSERT_TRUE(notepad.ready()) << "Notepad did not start";
  std::wstring lines;
  for (int i = 0; i < 200; ++i) lines += L"line " + std::to_wstring(i) + L"\r\n";
  notepad.set_text(lines);
  const auto to_top = [&] {
    notepad.edit_message(EM_SETSEL, 0, 0);
    notepad.edit_message(EM_SCROLLCARET);
    return desktop::wait_for([&] { return notepad.edit_message(EM_GETFIRSTVISIBLELINE) == 0; });
  };
  const auto caret = [&] { return LOWORD(notepad.edit_message(EM_GETSEL)); };
  ASSERT_TRUE(notepad.focus());
  ASSERT_TRUE(to_top());
  const POINT over = notepad.centre();
  desktop::x_tool(L"xdotool mousemove " + std::to_wstring(over.x) + L" " +
                  std::to_wstring(over.y));

  std::atomic<int> swallowed{0};
  PointerHold hold([&] { ++swallowed; });
  ASSERT_TRUE(hold.hold(true).ok());
  const struct {
    const wchar_t* button;
    const char* name;
  } rows[] = {{L"1", "left click"}, {L"5", "wheel step down"}, {L"3", "right click"},
              {L"2", "middle click"}, {L"4", "wheel step up"}};
  int expected = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    desktop::x_tool(std::wstring(L"xdotool click ") + row.button);
    ++expected;
    EXPECT_TRUE(desktop::wait_for([&] { return swallowed.load() >= expected; }))
        << "the hook never saw it";
    EXPECT_FALSE(desktop::wait_for([&] { return swallowed.load() > expected; },
                                   std::chrono::milliseconds(200)))
        << "seen twice";
    EXPECT_EQ(caret(), 0) << "a click reached Notepad";
    EXPECT_EQ(notepad.edit_message(EM_GETFIRSTVISIBLELINE), 0) << "a wheel step reached Notepad";
    ASSERT_TRUE(hold.hold(true).ok());  // a confirmation installs the hook anew
  }

  ASSERT_TRUE(hold.hold(false).ok());
  desktop::x_tool(L"xdotool click 1");
  EXPECT_TRUE(desktop::wait_for([&] { return caret() != 0; })) << "let go, a click reaches Notepad";
  EXPECT_EQ(swallowed.load(), expected);
}

// Our own window under the pointer (the password dialog, the tray's menu) gets its clicks, and
// in front, its wheel steps.
TEST(PointerHold, OurWindowUnderThePointerGetsItsClicks) {
  DESKTOP_REQUIRE(xdotool);
  desktop::FrontWindow ours(0, 0, 300, 200);
  ASSERT_TRUE(ours.focus());
  SendMessageW(ours.hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abcdefgh"));
  SendMessageW(ours.hwnd(), EM_SETSEL, 8, 8);
  std::atomic<int> swallowed{0};
  PointerHold hold([&] { ++swallowed; });
  ASSERT_TRUE(hold.hold(true).ok());
  desktop::x_tool(L"xdotool mousemove 2 8 click 1 click 5");
  EXPECT_TRUE(desktop::wait_for(
      [&] { return LOWORD(SendMessageW(ours.hwnd(), EM_GETSEL, 0, 0)) != 8; }))
      << "the click never reached our window";
  EXPECT_FALSE(desktop::wait_for([&] { return swallowed.load() > 0; },
                                 std::chrono::milliseconds(300)))
      << "ours lost " << swallowed.load();
  EXPECT_TRUE(hold.hold(false).ok());
}

}  // namespace
