// The Wayland input port: keys by layout and place, what the armed surface reports and the
// activity signal latched into samples, and the compositor's activity signal heard from a
// private headless sway.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "harness/wayland_compositor.h"
#include "platform/keys.h"
#include "platform/linux/input_wayland.h"
#include "platform/linux/wayland_keys.h"

namespace lidward {
namespace {

using namespace std::chrono_literals;

TEST(WaylandKeys, ByTheLayoutsKeysymsElseByPlace) {
  struct Case {
    const char* name;
    uint32_t evdev;
    std::vector<uint32_t> keysyms;
    uint8_t code;
  };
  const Case cases[] = {
      {"US letter", KEY_Q, {XKB_KEY_q, XKB_KEY_Q}, vk::key('q')},
      // A French board's A sits where a US board has Q: the layout decides.
      {"AZERTY letter", KEY_Q, {XKB_KEY_a, XKB_KEY_A}, vk::key('a')},
      // Russian first, Latin second: the Latin letter of the second layout.
      {"Cyrillic with Latin", KEY_F, {XKB_KEY_Cyrillic_a, XKB_KEY_Cyrillic_A, XKB_KEY_f}, vk::key('f')},
      // Cyrillic alone: the key's place, as on a US board.
      {"Cyrillic alone", KEY_F, {XKB_KEY_Cyrillic_a, XKB_KEY_Cyrillic_A}, vk::key('f')},
      {"digit", KEY_3, {XKB_KEY_3, XKB_KEY_numbersign}, vk::key('3')},
      {"function key", KEY_F5, {XKB_KEY_F5}, static_cast<uint8_t>(vk::kF1 + 4)},
      {"Enter on the keypad", KEY_KPENTER, {XKB_KEY_KP_Enter}, vk::kEnter},
      {"arrow", KEY_UP, {XKB_KEY_Up}, vk::kUp},
      {"unwatched key", KEY_ESC, {XKB_KEY_Escape}, 0},
      {"unwatched and no place", KEY_LEFTSHIFT, {}, 0},
      // A key the compositor's keymap does not list (a test's own keymap): its place.
      {"no keysyms", KEY_BACKSPACE, {}, vk::kBack},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watched_vk_of_key(c.evdev, c.keysyms), c.code) << c.name;
  }
}

const uint8_t kAsked[] = {vk::key('a'), vk::key('b'), vk::kEnter};

TEST(WaylandInput, LatchesWhatTheSurfaceHears) {
  WaylandInput input(false);
  input.surface_available(true, "test surface");
  input.surface_focus(true);
  // A tap between two samples, a key held across them, a key outside the asked ones.
  input.surface_key(vk::key('a'), true);
  input.surface_key(vk::key('a'), false);
  input.surface_key(vk::key('b'), true);
  input.surface_key(0, true);
  input.surface_pointer({100, 100});  // where it entered: no path yet
  input.surface_pointer({110, 95});
  input.surface_button();
  InputSample s = input.sample(kAsked);
  EXPECT_TRUE(s.keys[vk::key('a')]);
  EXPECT_TRUE(s.pressed[vk::key('a')]);
  EXPECT_TRUE(s.keys[vk::key('b')]);
  EXPECT_TRUE(s.other_key);
  EXPECT_EQ(s.motion, 15u);
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(s.cursor->x, 110);
  EXPECT_TRUE(s.button);
  EXPECT_TRUE(s.intrusion.empty());
  // Latched once: the next sample has the held key alone, the pointer where it was.
  s = input.sample(kAsked);
  EXPECT_FALSE(s.keys[vk::key('a')]);
  EXPECT_TRUE(s.keys[vk::key('b')]);
  EXPECT_FALSE(s.pressed[vk::key('b')]);
  EXPECT_FALSE(s.other_key || s.button);
  EXPECT_EQ(s.motion, 0u);
  EXPECT_EQ(s.cursor->y, 95);
  // The focus gone, so is every key still down: its release never reaches us.
  input.surface_focus(false);
  EXPECT_FALSE(input.sample(kAsked).keys[vk::key('b')]);
}

TEST(WaylandInput, IntrusionsAndActivityElsewhere) {
  WaylandInput input(false);
  input.surface_available(true, "test surface");
  input.surface_focus(true);
  input.activity();  // what the owner types on our focused surface
  EXPECT_TRUE(input.sample(kAsked).intrusion.empty());
  input.surface_intrusion("布防界面失去了键盘焦点");
  input.surface_focus(false);
  input.activity();
  // The first since the last sample tells what happened; each is told once.
  EXPECT_EQ(input.sample(kAsked).intrusion, "布防界面失去了键盘焦点");
  EXPECT_TRUE(input.sample(kAsked).intrusion.empty());
  input.activity();
  EXPECT_EQ(input.sample(kAsked).intrusion, "合成器报告了输入，而布防界面没有键盘焦点");
  input.session_inactive();
  EXPECT_EQ(input.sample(kAsked).intrusion, "登录会话不再活动（切换到了别的终端或会话）");
}

// A sleeping monitor is woken by whatever was latched, and only then; none after its place goes.
TEST(WaylandInput, WakesItsWatchersOnWhatItLatches) {
  WaylandInput input(false);
  input.surface_available(true, "test surface");
  input.surface_focus(true);
  int woken = 0;
  auto place = input.watch([&] { ++woken; });
  ASSERT_NE(place, nullptr);
  input.activity();  // the owner on our focused surface: keys and pointer tell it
  input.surface_key(0, false);
  EXPECT_EQ(woken, 0);
  const struct {
    const char* what;
    std::function<void()> play;
  } cases[] = {
      {"watched key", [&] { input.surface_key(vk::key('a'), true); }},
      {"other key", [&] { input.surface_key(0, true); }},
      {"pointer", [&] { input.surface_pointer({5, 5}); }},
      {"button", [&] { input.surface_button(); }},
      {"surface intrusion", [&] { input.surface_intrusion("x"); }},
      {"session", [&] { input.session_inactive(); }},
      {"activity elsewhere", [&] { input.surface_focus(false); input.activity(); }},
  };
  for (const auto& c : cases) {
    const int before = woken;
    c.play();
    EXPECT_EQ(woken, before + 1) << c.what;
  }
  place.reset();
  input.activity();
  EXPECT_EQ(woken, 7);
}

TEST(WaylandInput, UsableWithAnySensorAndNamesThem) {
  WaylandInput input(false);
  EXPECT_FALSE(input.check_usable().ok());
  input.surface_available(false, "the toolkit is not on a Wayland display");
  const Result<void> none = input.check_usable();
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("the toolkit is not on a Wayland display"), std::string::npos);
  input.surface_available(true, "full-screen windows on wayland-1");
  EXPECT_TRUE(input.check_usable().ok());
  const auto sensors = input.sensors();
  ASSERT_EQ(sensors.size(), 3u);
  EXPECT_EQ(sensors[0].id, "surface");
  EXPECT_TRUE(sensors[0].present);
  EXPECT_EQ(sensors[1].id, "activity");
  EXPECT_FALSE(sensors[1].present);
  EXPECT_EQ(sensors[2].id, "session");
}

// The compositor's activity signal, from a private headless sway: input after a quiet spell is
// heard, whichever client it went to (here none).
TEST(WaylandSignals, TheCompositorsActivityIsHeard) {
  testing::HeadlessSway sway(LIDWARD_BINARY_DIR "/bin/lidward_test_virtual_input");
  if (sway.display().empty()) GTEST_SKIP() << "headless sway cannot start here";
  ::setenv("XDG_RUNTIME_DIR", sway.runtime_dir().c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", sway.display().c_str(), 1);
  // Neither GNOME's idle monitor nor logind: this compositor's own signal alone.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lidward-test", 1);
  std::atomic<int> heard{0};
  auto signals = start_desktop_signals({[&] { ++heard; }, [] {}}, 50);
  const DesktopSignals::Found found = signals->found();
  ASSERT_FALSE(found.activity.empty()) << found.activity_missing;
  EXPECT_TRUE(found.activity == "ext-idle-notify-v1" || found.activity == "org_kde_kwin_idle")
      << found.activity;
  EXPECT_TRUE(found.session.empty());
  for (int round = 1; round <= 2; ++round) {
    std::this_thread::sleep_for(200ms);  // quiet for longer than the gap
    ASSERT_TRUE(sway.send("key 30 1"));
    ASSERT_TRUE(sway.send("key 30 0"));
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (heard.load() < round && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(heard.load(), round);
  }
}

}  // namespace
}  // namespace lidward
