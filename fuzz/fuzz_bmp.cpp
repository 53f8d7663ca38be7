// The BMP encoder's size arithmetic and layout: small random images with random row strides,
// every byte of the file checked against the 24-bit bottom-up layout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alarm/bmp.h"
#include "check.h"

namespace {

// The cast through uint8_t comes first because plain char may be signed: a byte of 0x80 would
// otherwise widen to 0xFFFFFF80 and overwrite the higher bytes. The caller must make sure that
// four bytes exist at the offset.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}
uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Ten bits of input pick the width: data[0] = 0xFF and data[1] = 0x03 give 1 + 1023 = 1024.
  // Adding one keeps both dimensions above zero, which the height - 1 below relies on.
  const uint32_t width = 1 + (data[0] | ((data[1] & 0x03u) << 8));  // 1..1024
  const uint32_t height = 1 + data[2] % 48;
  const size_t row_gap = data[3] % 24;  // bytes after each source row
  const size_t src_stride = size_t{width} * 4 + row_gap;

  // Exactly the bytes the image spans, so a read beyond its last row is an ASan report.
  std::vector<uint8_t> pixels(src_stride * (height - 1) + size_t{width} * 4);
  // The input after its four parameter bytes is repeated over the image, one higher on each pass:
  // 10, 20, 30 becomes 10, 20, 30, 11, 21, 31. With exactly four input bytes the image is all
  // zero, and the condition avoids a modulo by zero.
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = size > 4 ? static_cast<uint8_t>(data[4 + i % (size - 4)] + i / (size - 4)) : 0;
  }
  lidward::Frame image(width, height, src_stride, pixels.data());
  const std::string bmp(lidward::encode_bmp(image).value().view());

  // Rounds the row up to four bytes: a width of 5 needs 15 bytes, and 18 with its low two bits
  // cleared is 16.
  const size_t stride = (size_t{width} * 3 + 3) & ~size_t{3};
  FUZZ_CHECK(stride % 4 == 0 && stride >= size_t{width} * 3 && stride < size_t{width} * 3 + 4,
             "stride is the next multiple of four");
  const size_t pixel_bytes = stride * height;
  // Checked before any header field, since the reads below index the text without bounds checks of
  // their own.
  FUZZ_CHECK(bmp.size() == 54 + pixel_bytes, "file size");
  FUZZ_CHECK(bmp[0] == 'B' && bmp[1] == 'M', "signature");
  FUZZ_CHECK(le32(bmp, 2) == 54 + pixel_bytes, "file size field");
  FUZZ_CHECK(le32(bmp, 6) == 0, "reserved");
  FUZZ_CHECK(le32(bmp, 10) == 54, "pixel data offset");
  FUZZ_CHECK(le32(bmp, 14) == 40, "information header size");
  FUZZ_CHECK(le32(bmp, 18) == width, "width");
  FUZZ_CHECK(le32(bmp, 22) == height, "height positive, bottom row first");
  FUZZ_CHECK(le16(bmp, 26) == 1 && le16(bmp, 28) == 24, "planes and bits per pixel");
  FUZZ_CHECK(le32(bmp, 30) == 0, "no compression");
  FUZZ_CHECK(le32(bmp, 34) == pixel_bytes, "image size field");
  for (size_t at = 38; at < 54; at += 4) FUZZ_CHECK(le32(bmp, at) == 0, "resolution and colours");

  for (uint32_t r = 0; r < height; ++r) {
    // File row 0 comes from the last source row, so for a height of 3 the source rows are 2, 1, 0.
    const uint8_t* src = pixels.data() + size_t{height - 1 - r} * src_stride;
    const size_t row = 54 + size_t{r} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      // The fourth byte of each source pixel has no place in the 24-bit file and is not compared.
      for (size_t c = 0; c < 3; ++c) {
        FUZZ_CHECK(static_cast<uint8_t>(bmp[row + size_t{x} * 3 + c]) == src[size_t{x} * 4 + c],
                   "pixel bytes: blue, green, red, bottom row first");
      }
    }
    for (size_t p = size_t{width} * 3; p < stride; ++p) {
      FUZZ_CHECK(bmp[row + p] == '\0', "row padding is zero");
    }
  }
  return 0;
}
