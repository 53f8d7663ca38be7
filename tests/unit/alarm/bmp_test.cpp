#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "alarm/bmp.h"
#include "alarm/photo.h"
#include "platform/fake/fake_screen.h"

namespace lidward {
namespace {

// A reader written from the file format, not from the encoder.
struct Bmp {
  uint32_t file_size, reserved, data_offset, info_size, planes_bpp, compression, image_size;
  int32_t width, height;
  uint32_t xres, yres, used, important;
  uint16_t planes, bpp;
  std::string pixels;
};

uint32_t u32(const std::string& s, size_t o) {
  return uint32_t(uint8_t(s[o])) | uint32_t(uint8_t(s[o + 1])) << 8 |
         uint32_t(uint8_t(s[o + 2])) << 16 | uint32_t(uint8_t(s[o + 3])) << 24;
}
uint16_t u16(const std::string& s, size_t o) {
  return static_cast<uint16_t>(uint8_t(s[o]) | uint8_t(s[o + 1]) << 8);
}

Bmp parse(const std::string& f) {
  EXPECT_GE(f.size(), 54u);
  EXPECT_EQ(f.substr(0, 2), "BM");
  Bmp b{};
  b.file_size = u32(f, 2);
  b.reserved = u32(f, 6);
  b.data_offset = u32(f, 10);
  b.info_size = u32(f, 14);
  b.width = static_cast<int32_t>(u32(f, 18));
  b.height = static_cast<int32_t>(u32(f, 22));
  b.planes = u16(f, 26);
  b.bpp = u16(f, 28);
  b.compression = u32(f, 30);
  b.image_size = u32(f, 34);
  b.xres = u32(f, 38);
  b.yres = u32(f, 42);
  b.used = u32(f, 46);
  b.important = u32(f, 50);
  b.pixels = f.substr(54);
  return b;
}

// Every pixel different: blue = x, green = y, red = x ^ y (low bytes).
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 0xEE;  // must not reach the file
    }
  }
  return px;
}

// A BMP of an image whose rows are all in place.
Result<Bytes> encode_whole(uint32_t w, uint32_t h, size_t stride, const std::vector<uint8_t>& px) {
  Frame frame(w, h, stride, px.data());
  return encode_bmp(frame);
}

struct LayoutCase {
  uint32_t width, height;
  size_t stride;
  uint32_t file_size;
};

class BmpLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BmpLayout, HeaderRowsAndPadding) {
  const auto c = GetParam();
  const auto px = pattern(c.width, c.height);
  const std::string file(encode_whole(c.width, c.height, size_t{c.width} * 4, px).value().view());
  ASSERT_EQ(file.size(), c.file_size);
  const Bmp b = parse(file);
  EXPECT_EQ(b.file_size, c.file_size);
  EXPECT_EQ(b.reserved, 0u);
  EXPECT_EQ(b.data_offset, 54u);
  EXPECT_EQ(b.info_size, 40u);
  EXPECT_EQ(b.width, static_cast<int32_t>(c.width));
  EXPECT_EQ(b.height, static_cast<int32_t>(c.height));
  EXPECT_EQ(b.planes, 1);
  EXPECT_EQ(b.bpp, 24);
  EXPECT_EQ(b.compression, 0u);
  EXPECT_EQ(b.image_size, c.stride * c.height);
  EXPECT_EQ(b.xres | b.yres | b.used | b.important, 0u);
  for (uint32_t r = 0; r < c.height; ++r) {
    const uint32_t y = c.height - 1 - r;  // bottom screen row first
    const size_t row = size_t{r} * c.stride;
    for (uint32_t x = 0; x < c.width; ++x) {
      const size_t o = row + size_t{x} * 3;
      ASSERT_EQ(uint8_t(b.pixels[o]), uint8_t(x)) << "blue at " << x << "," << y;
      ASSERT_EQ(uint8_t(b.pixels[o + 1]), uint8_t(y)) << "green at " << x << "," << y;
      ASSERT_EQ(uint8_t(b.pixels[o + 2]), uint8_t(x ^ y)) << "red at " << x << "," << y;
    }
    for (size_t pad = size_t{c.width} * 3; pad < c.stride; ++pad) {
      ASSERT_EQ(b.pixels[row + pad], '\0') << "padding of row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, BmpLayout,
    ::testing::Values(LayoutCase{1366, 4, 4100, 54 + 4100 * 4},  // two padding bytes per row
                      LayoutCase{1920, 1080, 5760, 6'220'854},    // no padding
                      LayoutCase{1, 1, 4, 58}, LayoutCase{17, 3, 52, 54 + 52 * 3},
                      LayoutCase{33, 2, 100, 54 + 200}));

TEST(BmpLayout, SourceStrideWiderThanRowIsHonoured) {
  // Two pixels per row, rows 12 bytes apart (X hands out padded rows).
  std::vector<uint8_t> px(24, 0xCC);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      uint8_t* p = &px[size_t(y) * 12 + size_t(x) * 4];
      p[0] = uint8_t(10 * y + x);
      p[1] = 1;
      p[2] = 2;
    }
  const Bmp b = parse(std::string(encode_whole(2, 2, 12, px).value().view()));
  EXPECT_EQ(uint8_t(b.pixels[0]), 10);  // bottom row (y = 1) first
  EXPECT_EQ(uint8_t(b.pixels[3]), 11);
  EXPECT_EQ(uint8_t(b.pixels[8]), 0);
  EXPECT_EQ(uint8_t(b.pixels[11]), 1);
}

// An image that arrives a few rows at a time: rows not yet delivered hold garbage, so an
// encoder that reads ahead of the rows it waited for writes the garbage into the file.
struct ArrivingImage final : RowFeed {
  uint32_t width, height;
  std::vector<uint8_t> final_pixels, pixels;
  uint32_t delivered = 0;
  uint32_t break_at = UINT32_MAX;  // rows after which the grab breaks off
  std::vector<uint32_t> asked;

  ArrivingImage(uint32_t w, uint32_t h)
      : width(w), height(h), final_pixels(pattern(w, h)), pixels(final_pixels.size(), 0x5A) {}
  Frame frame() { return Frame(width, height, size_t{width} * 4, pixels.data(), *this); }
  bool arrive(uint32_t rows) override {
    asked.push_back(rows);
    if (rows > break_at) return false;
    for (; delivered < rows; ++delivered) {
      const size_t row = size_t{delivered} * width * 4;
      std::copy_n(final_pixels.begin() + static_cast<std::ptrdiff_t>(row), width * 4,
                  pixels.begin() + static_cast<std::ptrdiff_t>(row));
    }
    return true;
  }
};

TEST(Frame, RowsAreLentOnlyOnceWaitedFor) {
  ArrivingImage img(4, 10);
  img.break_at = 6;
  Frame f = img.frame();
  EXPECT_EQ(f.row(0), nullptr);
  ASSERT_TRUE(f.wait_rows(3));
  EXPECT_EQ(f.row(2), img.pixels.data() + 2 * 16);
  EXPECT_EQ(f.row(3), nullptr);
  EXPECT_TRUE(f.wait_rows(2));  // already there: the feed is not asked again
  EXPECT_EQ(img.asked, std::vector<uint32_t>{3});
  EXPECT_FALSE(f.wait_rows(7));  // broke off after row 6
  EXPECT_EQ(f.row(6), nullptr);

  const std::vector<uint8_t> px(4 * 4 * 2);
  Frame whole(4, 2, 16, px.data());
  EXPECT_EQ(whole.row(1), px.data() + 16);
  EXPECT_TRUE(whole.wait_rows(99));  // clamped to the height
  Frame empty(4, 2, 16, nullptr);
  EXPECT_EQ(empty.row(0), nullptr);
  EXPECT_FALSE(empty.wait_rows(1));
}

TEST(BmpLayout, ImageStillArrivingIsReadOnlyWhereItHasArrived) {
  ArrivingImage img(1366, 200);  // several bands of rows
  Frame frame = img.frame();
  auto file = encode_bmp(frame);
  ASSERT_TRUE(file.ok()) << file.error();
  const auto whole = encode_whole(1366, 200, 1366 * 4, img.final_pixels);
  EXPECT_EQ(file->view(), whole->view());
  ASSERT_GT(img.asked.size(), 1u) << "rows are waited for band by band";
  EXPECT_TRUE(std::is_sorted(img.asked.begin(), img.asked.end()));
  EXPECT_EQ(img.asked.back(), 200u);
}

// A screen whose first frame breaks off part-way and whose second is whole, as the X11 adapter
// does when the screen changes under a grab.
class BreakingScreen final : public ScreenCapture {
 public:
  explicit BreakingScreen(bool second) : second_(second) {}
  Result<void> lend_frames(const std::function<void(Frame&)>& take) override {
    ArrivingImage broken(40, 300);
    broken.break_at = 100;
    Frame first = broken.frame();
    take(first);
    if (second_) {
      Frame whole(40, 300, 160, whole_.data());
      take(whole);
    }
    return success();
  }
  std::string failure_text() const override { return "XGetImage failed"; }
  std::vector<uint8_t> whole_ = pattern(40, 300);

 private:
  bool second_;
};

TEST(CaptureScreen, AGrabThatBreaksOffIsNotAPhoto) {
  ArrivingImage img(40, 300);
  img.break_at = 100;
  Frame frame = img.frame();
  EXPECT_FALSE(encode_bmp(frame).ok());

  BreakingScreen only_broken(false);
  auto r = capture_screen(only_broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "XGetImage failed");

  BreakingScreen then_whole(true);
  auto again = capture_screen(then_whole);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->view(), encode_whole(40, 300, 160, then_whole.whole_)->view());
}

// Whatever a reader makes of a frame, only its reading of the last one is the capture's.
TEST(CaptureScreen, OnlyTheReadingOfTheLastFrameCounts) {
  BreakingScreen then_whole(true);
  int frames = 0;
  Result<int> r = then_whole.capture_primary([&](Frame& f) -> Result<int> {
    ++frames;
    if (!f.wait_rows(f.height())) return fail("broke off");
    return static_cast<int>(f.row(299)[1]);
  });
  EXPECT_EQ(frames, 2);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 299 % 256);  // green holds the row number
}

TEST(CaptureScreen, RedStaysRed) {
  FakeScreen screen;
  screen.set_uniform(3, 2, 0, 0, 255);
  auto bmp = capture_screen(screen);
  ASSERT_TRUE(bmp.ok()) << bmp.error();
  const Bmp b = parse(std::string(bmp->view()));
  EXPECT_EQ(b.pixels.substr(0, 9), std::string("\0\0\xff\0\0\xff\0\0\xff", 9));
}

TEST(CaptureScreen, FailuresGiveThePortsText) {
  FakeScreen failing("XGetImage failed");
  failing.set_uniform(4, 4, 1, 2, 3);
  failing.set_failing(true);
  auto r = capture_screen(failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "XGetImage failed");

  for (auto [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}, std::pair{0u, 0u}}) {
    FakeScreen empty("GetDIBits failed");
    empty.set_uniform(w, h, 1, 2, 3);
    auto e = capture_screen(empty);
    ASSERT_FALSE(e.ok()) << w << "x" << h;
    EXPECT_EQ(e.error(), "GetDIBits failed");
  }
}

}  // namespace
}  // namespace lidward
