#include "alarm/bmp.h"

#include <algorithm>
#include <cstring>

#include "support/cpu.h"

#ifdef LIDWARD_X86
#include <immintrin.h>
#endif

namespace lidward {
namespace {

constexpr size_t kHeaderSize = 54;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void pixels_scalar(const uint8_t* src, uint8_t* dst, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

#ifdef LIDWARD_X86
// 16 pixels per step: four 16-byte loads become three 16-byte stores, the fourth bytes dropped.
__attribute__((target("ssse3"))) void pixels_ssse3(const uint8_t* src, uint8_t* dst,
                                                   uint32_t count) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t x = 0;
  for (; x + 16 <= count; x += 16, src += 64, dst += 48) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pack);
    const __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), pack);
    const __m128i c =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), pack);
    const __m128i d =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32),
                     _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  pixels_scalar(src, dst, count - x);
}
#endif

}  // namespace

Result<Bytes> encode_bmp(Frame& frame) {
  const uint32_t width = frame.width();
  const uint32_t height = frame.height();
  const size_t row_bytes = size_t{width} * 3;
  const size_t stride = (row_bytes + 3) & ~size_t{3};
  const size_t padding = stride - row_bytes;
  const size_t pixel_bytes = stride * height;
  // Rows are taken in bands, top first, so that a grab still in progress is converted while the
  // server fills in the rest; each row lands where the bottom-first file wants it.
  const uint32_t band_rows =
      static_cast<uint32_t>(std::clamp<size_t>((size_t{256} << 10) / stride, 1, height));

  Bytes file(kHeaderSize + pixel_bytes);
  auto* out = reinterpret_cast<uint8_t*>(file.data());
  std::memset(out, 0, kHeaderSize);
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, static_cast<uint32_t>(kHeaderSize + pixel_bytes));
  put32(out + 10, static_cast<uint32_t>(kHeaderSize));
  put32(out + 14, 40);
  put32(out + 18, width);
  put32(out + 22, height);  // positive: bottom row first
  put16(out + 26, 1);
  put16(out + 28, 24);
  put32(out + 34, static_cast<uint32_t>(pixel_bytes));

#ifdef LIDWARD_X86
  const auto pixels = cpu::has_ssse3() ? pixels_ssse3 : pixels_scalar;
#else
  const auto pixels = pixels_scalar;
#endif
  for (uint32_t top = 0; top < height; top += band_rows) {
    const uint32_t end = std::min(height, top + band_rows);
    if (!frame.wait_rows(end)) return fail("the image broke off before its last row");
    for (uint32_t y = top; y < end; ++y) {
      uint8_t* dst = out + kHeaderSize + size_t{height - 1 - y} * stride;
      pixels(frame.row(y), dst, width);
      std::memset(dst + row_bytes, 0, padding);
    }
  }
  return file;
}

}  // namespace lidward
