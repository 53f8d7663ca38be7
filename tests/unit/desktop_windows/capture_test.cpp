#include <vector>

#include "desktop.h"
#include "platform/windows/win_adapters.h"

using namespace lidward;
using namespace lidward::win;

namespace {

struct Shot {
  uint32_t width = 0, height = 0;
  size_t stride = 0;
  std::vector<uint8_t> bgra;
  // Blue, green, red of a pixel, counted from the top left.
  uint32_t at(uint32_t x, uint32_t y) const {
    const uint8_t* p = bgra.data() + y * stride + x * 4;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
};

Shot grab() {
  GdiScreenCapture capture;
  Result<Shot> r = capture.capture_primary([](Frame& f) -> Result<Shot> {
    if (!f.wait_rows(f.height()) || f.height() == 0) return fail("no rows");
    Shot shot;
    shot.width = f.width();
    shot.height = f.height();
    shot.stride = f.stride();
    shot.bgra.assign(f.row(0), f.row(0) + f.stride() * f.height());
    return shot;
  });
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value_or(Shot{});
}

TEST(GdiScreenCapture, GivesTheRealScreenUprightInItsColours) {
  DESKTOP_REQUIRE(xsetroot);
  desktop::x_tool(L"xsetroot -solid #204080");
  const int sw = GetSystemMetrics(SM_CXSCREEN);
  const int sh = GetSystemMetrics(SM_CYSCREEN);
  // A red block near the bottom: a capture stored bottom-up would show it near the top.
  const int bx = sw - 220, by = sh - 120;
  desktop::ColourWindow block(bx, by, 100, 60, RGB(255, 0, 0));

  Shot shot;
  const bool ok = desktop::wait_for([&] {
    shot = grab();
    return shot.width == static_cast<uint32_t>(sw) && shot.height == static_cast<uint32_t>(sh) &&
           shot.at(static_cast<uint32_t>(sw - 20), 20) == 0x204080 &&
           shot.at(static_cast<uint32_t>(bx + 50), static_cast<uint32_t>(by + 30)) == 0xFF0000;
  });
  ASSERT_TRUE(ok) << "size " << shot.width << "x" << shot.height << " (screen " << sw << "x" << sh
                  << ")";
  EXPECT_EQ(shot.stride, size_t{shot.width} * 4);
  // Upside down, the block would sit at the mirrored rows.
  EXPECT_EQ(shot.at(static_cast<uint32_t>(bx + 50), static_cast<uint32_t>(sh - by - 30)),
            0x204080u);
}

TEST(GdiScreenCapture, RepeatedCapturesReleaseTheirObjects) {
  DESKTOP_REQUIRE(xsetroot);
  // Every DC and bitmap is released: a leak would run into the per-process GDI limit long before
  // a few hundred screens on Windows, and show as a growing count where the count is kept.
  const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (int i = 0; i < 50; ++i) ASSERT_GT(grab().width, 0u);
  const DWORD after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  EXPECT_LE(after, before + 2);
  EXPECT_EQ(GdiScreenCapture().failure_text(), "GetDIBits failed");
}

}  // namespace
