/*
 * Starts Xvfb servers, paints a known picture on the root window and checks that X11ScreenCapture
 * returns it pixel by pixel. draw_pattern paints over a connection of its own, and expected_at
 * works out the same picture by formula, so the two must be changed together. expect_pattern
 * compares them inside the capture's callback, while rows may still be arriving. The other tests
 * vary what surrounds the capture: server options, a primary output, a new screen size, two
 * threads, released memory and no display at all.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "alarm/photo.h"
#include "platform/linux/screen_x11.h"
#include "harness/xvfb_server.h"

namespace lidward {
namespace {

using testing::XvfbServer;

struct Colour {
  uint8_t r, g, b;
};

// A colour per row (multiples of 8, which 16-bit servers keep), so rows out of place show.
Colour row_colour(int y) {
  // Red steps by 8 and starts again every 32 rows, where green moves on by 8: row 31 is {248, 0},
  // row 32 {0, 8}, row 33 {8, 8}. Colours therefore repeat only after 1024 rows.
  return {static_cast<uint8_t>((y * 8) & 0xF8), static_cast<uint8_t>(((y >> 5) * 8) & 0xF8), 0x80};
}

// Four quadrants of different colours, one odd pixel and a last column that follows the row,
// drawn on the root window.
Colour expected_at(int x, int y, int w, int h) {
  // The odd pixel and the last column come first because draw_pattern paints them over the
  // quadrants. The picture must be wider than 6 and higher than 7 pixels for both to show.
  if (x == 5 && y == 7) return {1, 2, 3};
  if (x == w - 1) return row_colour(y);
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return {255, 0, 0};
  if (right && !bottom) return {0, 255, 0};
  if (!right && bottom) return {0, 0, 255};
  return {0x12, 0x34, 0x56};
}

void draw_pattern(const std::string& display, int w, int h) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  const int s = DefaultScreen(d);
  const Window root = RootWindow(d, s);
  GC gc = XCreateGC(d, root, 0, nullptr);
  auto fill = [&](Colour c, int x, int y, int fw, int fh) {
    XColor xc{};
    // XColor channels have 16 bits. Times 257 repeats the byte, so 0x12 becomes 0x1212 and 255
    // becomes 65535, the full range.
    xc.red = static_cast<unsigned short>(c.r * 257);
    xc.green = static_cast<unsigned short>(c.g * 257);
    xc.blue = static_cast<unsigned short>(c.b * 257);
    ASSERT_TRUE(XAllocColor(d, DefaultColormap(d, s), &xc));
    XSetForeground(d, gc, xc.pixel);
    XFillRectangle(d, root, gc, x, y, static_cast<unsigned>(fw), static_cast<unsigned>(fh));
  };
  fill({255, 0, 0}, 0, 0, w / 2, h / 2);
  fill({0, 255, 0}, w / 2, 0, w - w / 2, h / 2);
  fill({0, 0, 255}, 0, h / 2, w / 2, h - h / 2);
  fill({0x12, 0x34, 0x56}, w / 2, h / 2, w - w / 2, h - h / 2);
  fill({1, 2, 3}, 5, 7, 1, 1);
  for (int y = 0; y < h; ++y) fill(row_colour(y), w - 1, y, 1, 1);
  XFreeGC(d, gc);
  // Returns once the server has carried out the drawing. The capture uses another connection and
  // could otherwise see a half-painted screen.
  XSync(d, False);
  XCloseDisplay(d);
}

// Rows are checked as they arrive; the capture's result is the first mismatch, or nothing.
void expect_pattern(X11ScreenCapture& cap, int w, int h, int tolerance = 0) {
  auto r = cap.capture_primary([&](Frame& img) -> Result<void> {
    if (img.width() != static_cast<uint32_t>(w) || img.height() != static_cast<uint32_t>(h)) {
      return fail("size " + std::to_string(img.width()) + "x" + std::to_string(img.height()));
    }
    for (int y = 0; y < h; ++y) {
      // wait_rows takes a number of rows, not an index, so row y may be read once y + 1 rows are
      // there. False means that the capture ended before that.
      if (!img.wait_rows(static_cast<uint32_t>(y) + 1)) {
        return fail("broke off at row " + std::to_string(y));
      }
      const uint8_t* row = img.row(static_cast<uint32_t>(y));
      for (int x = 0; x < w; ++x) {
        // Four bytes a pixel in the order blue, green, red. The fourth is not compared.
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
        const Colour c = expected_at(x, y, w, h);
        if (std::abs(p[0] - c.b) > tolerance || std::abs(p[1] - c.g) > tolerance ||
            std::abs(p[2] - c.r) > tolerance) {
          return fail("pixel " + std::to_string(x) + "," + std::to_string(y));
        }
      }
    }
    return success();
  });
  ASSERT_TRUE(r.ok()) << r.error();
}

// One server to test against. The geometry string is for Xvfb and the numbers are for the pattern,
// so w and h must repeat what it says.
struct ServerCase {
  const char* name;
  const char* geometry;
  int w, h;
  // The test expects shared memory exactly when this is empty. An argument that leaves MIT-SHM on
  // would make that check fail.
  std::vector<std::string> extra;
  // The difference allowed per channel. Five bits divide 0 to 255 into steps of about 8, so a
  // colour rounded to the nearest level is about 4 off at most.
  int tolerance;
};

// Its cases run as Servers/X11Capture, which keeps them apart from the plain tests below that use
// the same suite name.
class X11Capture : public ::testing::TestWithParam<ServerCase> {};

TEST_P(X11Capture, MatchesWhatWasDrawn) {
  const auto c = GetParam();
  XvfbServer server(c.geometry, c.extra);
  ASSERT_TRUE(server.ok()) << "could not start Xvfb";
  draw_pattern(server.display(), c.w, c.h);
  X11ScreenCapture cap(server.display());
  expect_pattern(cap, c.w, c.h, c.tolerance);
  expect_pattern(cap, c.w, c.h, c.tolerance);  // the kept connection serves again
  EXPECT_EQ(cap.grab_shm_only(), c.extra.empty()) << "shared memory used exactly when offered";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, X11Capture,
    ::testing::Values(ServerCase{"shm", "1366x20x24", 1366, 20, {}, 0},
                      // several strips, each requested on its own
                      ServerCase{"shm_full_hd", "1920x1080x24", 1920, 1080, {}, 0},
                      ServerCase{"no_shm", "64x48x24", 64, 48, {"-extension", "MIT-SHM"}, 0},
                      // 5-6-5 bits per channel: colours come back rounded.
                      ServerCase{"depth16", "64x48x16", 64, 48, {}, 4}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(X11Capture, PrimaryOutputIsUsedWhenSet) {
  XvfbServer server("80x60x24");
  ASSERT_TRUE(server.ok());
  draw_pattern(server.display(), 80, 60);
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  ASSERT_NE(res, nullptr);
  ASSERT_GT(res->noutput, 0);
  XRRSetOutputPrimary(d, root, res->outputs[0]);
  XRRFreeScreenResources(res);
  XSync(d, False);
  // Makes sure the server took the setting, or the capture below would only repeat the case
  // without a primary output.
  EXPECT_NE(XRRGetOutputPrimary(d, root), 0u);
  XCloseDisplay(d);
  X11ScreenCapture cap(server.display());
  expect_pattern(cap, 80, 60);
}

TEST(X11Capture, AScreenResizedBetweenCapturesIsCapturedAtItsNewSize) {
  XvfbServer server("320x240x24");
  ASSERT_TRUE(server.ok());
  X11ScreenCapture cap(server.display());
  // Waits for all rows before it reports a size, so a capture that breaks off counts as failed.
  // The size is then 0 by 0, which matches neither expectation.
  auto size_of_capture = [&] {
    using Size = std::pair<uint32_t, uint32_t>;
    auto r = cap.capture_primary([](Frame& img) -> Result<Size> {
      if (!img.wait_rows(img.height())) return fail("broke off");
      return Size{img.width(), img.height()};
    });
    EXPECT_TRUE(r.ok());
    return r.value_or(Size{0, 0});
  };
  EXPECT_EQ(size_of_capture(), std::make_pair(320u, 240u));
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  // The output is switched off first: the screen cannot shrink below a CRTC in use.
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  ASSERT_NE(res, nullptr);
  for (int i = 0; i < res->ncrtc; ++i) {
    // No mode and no outputs: this switches the CRTC off.
    XRRSetCrtcConfig(d, res, res->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  XRRFreeScreenResources(res);
  XRRSetScreenSize(d, root, 200, 100, 50, 25);
  XSync(d, False);
  XCloseDisplay(d);
  // The same adapter as before the change, so a size remembered from the first capture would show
  // here.
  EXPECT_EQ(size_of_capture(), std::make_pair(200u, 100u));
}

TEST(X11Capture, BmpOfTheScreenIsUprightInTrueColours) {
  XvfbServer server("40x30x24");
  ASSERT_TRUE(server.ok());
  draw_pattern(server.display(), 40, 30);
  X11ScreenCapture cap(server.display());
  auto bmp = capture_screen(cap);
  ASSERT_TRUE(bmp.ok()) << bmp.error();
  // 54 bytes of headers, then 30 rows of 40 * 3 = 120 bytes. 120 is a multiple of 4, so the rows
  // need no padding, and the file has 3654 bytes.
  ASSERT_EQ(bmp->size(), 54u + 120u * 30u);
  const std::string_view file = bmp->view();
  // First stored row is the bottom one: its left half is blue.
  EXPECT_EQ(file.substr(54, 3), std::string_view("\xff\x00\x00", 3));
  // Last stored row is the top one: red on the left, green on the right.
  const size_t top = 54 + 120 * 29;
  EXPECT_EQ(file.substr(top, 3), std::string_view("\x00\x00\xff", 3));
  // Column 38, because column 39 is the last one and carries the row colour instead of green.
  EXPECT_EQ(file.substr(top + 38 * 3, 3), std::string_view("\x00\xff\x00", 3));
}

// Both threads share one adapter and nothing repaints the screen, so all 40 captures must match.
// Rows mixed up between two captures would show in the last column.
TEST(X11Capture, CapturesFromTwoThreadsAtOnce) {
  XvfbServer server("64x48x24");
  ASSERT_TRUE(server.ok());
  draw_pattern(server.display(), 64, 48);
  X11ScreenCapture cap(server.display());
  std::thread a([&] {
    for (int i = 0; i < 20; ++i) expect_pattern(cap, 64, 48);
  });
  for (int i = 0; i < 20; ++i) expect_pattern(cap, 64, 48);
  a.join();
}

// Released, the adapter keeps no shared memory (none is mapped here), and the next capture takes
// it again.
TEST(X11Capture, ReleasedItHoldsNoSharedMemoryAndCapturesAgain) {
  XvfbServer server("64x48x24");
  ASSERT_TRUE(server.ok());
  draw_pattern(server.display(), 64, 48);
  const auto segments = [] {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    // Linux lists System V shared memory in this file under names that begin with /SYSV, one line
    // for each mapping.
    for (std::string line; std::getline(maps, line);) n += line.find("/SYSV") != std::string::npos;
    return n;
  };
  // Counted before the first capture, so mappings that the process already has do not matter.
  const int before = segments();
  X11ScreenCapture cap(server.display());
  expect_pattern(cap, 64, 48);
  // The segment stays mapped after the capture has returned, and only release() gives it up.
  EXPECT_EQ(segments(), before + 1);
  cap.release();
  EXPECT_EQ(segments(), before);
  expect_pattern(cap, 64, 48);
  EXPECT_EQ(segments(), before + 1);
}

TEST(X11Capture, NoDisplayFailsWithTheCaptureText) {
  // A display number with no server behind it. The connection already fails, but the error is the
  // same text as for a failed grab, and the callback must not run because there is no frame to
  // give it.
  X11ScreenCapture cap("unix:77777");
  bool called = false;
  auto r = cap.capture_primary([&](Frame&) -> Result<void> {
    called = true;
    return success();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "XGetImage failed");
  EXPECT_FALSE(called);
  // capture_screen passes the adapter's error on unchanged.
  auto bmp = capture_screen(cap);
  ASSERT_FALSE(bmp.ok());
  EXPECT_EQ(bmp.error(), "XGetImage failed");
}

}  // namespace
}  // namespace lidward
