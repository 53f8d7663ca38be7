// The Windows power watch through its window, sent the messages Windows sends it: the lid and the
// power source change from a known state, a suspend waits for its alarm and no longer, the resume
// is heard, and without a watch of the lid nothing waits.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr GUID kLidSwitch = {
    0xBA3E0F4D, 0xB817, 0x4094, {0xA2, 0xD1, 0xD5, 0x63, 0x79, 0xE6, 0xA0, 0xF3}};
constexpr GUID kPowerSource = {
    0x5D3E9A59, 0xE9D5, 0x4B00, {0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65, 0x48}};

// This process's window of the watch.
HWND power_window() {
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, kPowerWindowClass, nullptr));) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) return w;
  }
  return nullptr;
}

void setting(HWND w, const GUID& which, DWORD value) {
  std::vector<unsigned char> buf(sizeof(POWERBROADCAST_SETTING) + sizeof value);
  auto* s = reinterpret_cast<POWERBROADCAST_SETTING*>(buf.data());
  s->PowerSetting = which;
  s->DataLength = sizeof value;
  std::memcpy(s->Data, &value, sizeof value);
  SendMessageW(w, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(s));
}

// How long the window took to answer a suspend.
std::chrono::milliseconds suspend(HWND w) {
  const auto t0 = Clock::now();
  SendMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

TEST(WinPower, TheLidAndThePowerSourceChangeFromAKnownState) {
  WinPowerWatch watch;
  HWND w = power_window();
  ASSERT_TRUE(w);
  std::atomic<int> woken{0};
  auto session = watch.watch({true, true}, [&] { ++woken; });
  // The first of each is the state at the registration: shut and on battery is no change.
  setting(w, kLidSwitch, 0);
  setting(w, kPowerSource, 1);
  PowerEvents e = session->take();
  EXPECT_FALSE(e.lid_closed);
  EXPECT_FALSE(e.unplugged);
  struct Case {
    const char* name;
    const GUID* which;
    DWORD from, to;
    bool lid, unplugged;
  } cases[] = {
      {"lid shut", &kLidSwitch, 1, 0, true, false},
      {"lid opened", &kLidSwitch, 0, 1, false, false},
      {"AC to battery", &kPowerSource, 0, 1, false, true},
      {"AC to a UPS", &kPowerSource, 0, 2, false, true},
      {"battery to AC", &kPowerSource, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setting(w, *c.which, c.from);
    (void)session->take();
    const int before = woken.load();
    setting(w, *c.which, c.to);
    e = session->take();
    EXPECT_EQ(e.lid_closed, c.lid);
    EXPECT_EQ(e.unplugged, c.unplugged);
    // Each event latched wakes the watcher, so that it can look at once.
    EXPECT_EQ(woken.load() - before, c.lid || c.unplugged ? 1 : 0);
  }
}

TEST(WinPower, ASuspendWaitsForItsAlarmAndNoLonger) {
  WinPowerWatch watch;
  HWND w = power_window();
  ASSERT_TRUE(w);
  auto session = watch.watch({true, true}, {});
  // The alarm's thread: it sees the suspend, takes a moment, and lets the machine sleep.
  std::atomic<bool> saw{false};
  std::thread alarm([&] {
    const auto give_up = Clock::now() + 5s;
    while (!session->take().sleeping && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
    saw = true;
    std::this_thread::sleep_for(200ms);
    session->let_sleep();
  });
  const auto held = suspend(w);
  alarm.join();
  EXPECT_TRUE(saw.load());
  EXPECT_GE(held, 200ms);
  EXPECT_LT(held, 1000ms);
  // An alarm that never lets go holds the machine 1.5 s, no longer.
  const auto limited = suspend(w);
  EXPECT_GE(limited, 1400ms);
  EXPECT_LT(limited, 3000ms);
  (void)session->take();
  SendMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_TRUE(session->take().resumed);
}

TEST(WinPower, WithoutAWatchOfTheLidNothingWaits) {
  WinPowerWatch watch;
  HWND w = power_window();
  ASSERT_TRUE(w);
  EXPECT_LT(suspend(w), 300ms) << "no watch at all";
  auto power_only = watch.watch({false, true}, {});
  EXPECT_LT(suspend(w), 300ms) << "a watch of the power supply alone";
  EXPECT_FALSE(power_only->take().sleeping);
  const PowerReport r = watch.report();
  EXPECT_TRUE(r.sleep);
  EXPECT_FALSE(r.detail.empty());
}

}  // namespace
