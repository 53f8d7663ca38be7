#include <atomic>
#include <optional>

#include "desktop.h"
#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;

namespace {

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

}  // namespace
