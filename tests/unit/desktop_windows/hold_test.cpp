// The Win32 shell's keyboard hold with real X input: what it swallows reaches the program in
// front never and the guard's probe always, once; our own window still gets its keys; let go,
// the program in front gets them again.
#include <atomic>
#include <string>
#include <utility>

#include "desktop.h"
#include "input_seen.h"
#include "platform/windows/win_adapters.h"
#include "shell/win32/keyboard_hold.h"

using namespace lidward;
using lidward::shell::win32::KeyboardHold;
using lidward::win::KeyStroke;
using lidward::win::WinInputProbe;

namespace {

TEST(KeyboardHold, WithoutASinkHoldsNothingAndSaysSo) {
  KeyboardHold hold(nullptr);
  const Result<void> held = hold.hold(true);
  ASSERT_FALSE(held.ok());
  EXPECT_NE(held.error().find("not held"), std::string::npos) << held.error();
  EXPECT_TRUE(hold.hold(false).ok());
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

}  // namespace
