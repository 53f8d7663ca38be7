#include "alarm/bmp.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LIDWARD_BMP_X86 1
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

// Every byte of the result is written by the encoder, so the string's own zero-fill is a wasted
// pass over 6 MB; C++23's resize_and_overwrite skips it where the library has it.
template <typename Fill>
std::string make_string(size_t size, Fill fill) {
  std::string s;
#if defined(__cpp_lib_string_resize_and_overwrite)
  s.resize_and_overwrite(size, [&](char* p, size_t n) {
    fill(reinterpret_cast<uint8_t*>(p));
    return n;
  });
#else
  s.resize(size);
  fill(reinterpret_cast<uint8_t*>(s.data()));
#endif
  return s;
}

// The result goes out through a staging area that stays in L1 and is flushed with streaming
// stores: the 6 MB file is written once, without first reading every line it overwrites, and
// without pushing the rest of the cache out.
class StreamWriter {
 public:
  static constexpr uint32_t kPiecePixels = 512;  // the most one append may bring
  explicit StreamWriter(uint8_t* out) : out_(out) {}
  uint8_t* tail() { return buf_ + fill_; }
  void advance(size_t n) {
    fill_ += n;
    if (fill_ >= kFlushAt) flush(fill_ & ~size_t{63});
  }
  void finish() { flush(fill_); }

 private:
  static constexpr size_t kFlushAt = 4096;
  void flush(size_t n);

  uint8_t* out_;
  size_t fill_ = 0;
  alignas(64) uint8_t buf_[kFlushAt + size_t{3} * kPiecePixels + 64];
};

#ifdef LIDWARD_BMP_X86
__attribute__((target("sse2"))) void StreamWriter::flush(size_t n) {
  size_t i = 0;
  for (; i < n && (reinterpret_cast<uintptr_t>(out_ + i) & 15) != 0; ++i) out_[i] = buf_[i];
  for (; i + 16 <= n; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out_ + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf_ + i)));
  }
  std::memcpy(out_ + i, buf_ + i, n - i);
  out_ += n;
  fill_ -= n;
  std::memmove(buf_, buf_ + n, fill_);
  if (fill_ == 0) _mm_sfence();  // the streamed bytes are visible before anyone reads the file
}
#else
void StreamWriter::flush(size_t n) {
  std::memcpy(out_, buf_, n);
  out_ += n;
  fill_ -= n;
  std::memmove(buf_, buf_ + n, fill_);
}
#endif

void pixels_scalar(const uint8_t* src, uint8_t* dst, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

#ifdef LIDWARD_BMP_X86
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

bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

}  // namespace

std::string encode_bmp(const ImageView& image) {
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  const size_t row_bytes = size_t{width} * 3;
  const size_t stride = (row_bytes + 3) & ~size_t{3};
  const size_t pixel_bytes = stride * height;

#ifdef LIDWARD_BMP_X86
  const bool fast = have_ssse3();
#endif
  return make_string(kHeaderSize + pixel_bytes, [&](uint8_t* out) {
    StreamWriter w(out);
    uint8_t* h = w.tail();
    std::memset(h, 0, kHeaderSize);
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, static_cast<uint32_t>(kHeaderSize + pixel_bytes));
    put32(h + 10, static_cast<uint32_t>(kHeaderSize));
    put32(h + 14, 40);
    put32(h + 18, width);
    put32(h + 22, height);  // positive: bottom row first
    put16(h + 26, 1);
    put16(h + 28, 24);
    put32(h + 34, static_cast<uint32_t>(pixel_bytes));
    w.advance(kHeaderSize);

    const size_t padding = stride - row_bytes;
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* src = image.bgra + size_t{height - 1 - r} * image.stride;
      for (uint32_t x = 0; x < width; x += StreamWriter::kPiecePixels) {
        const uint32_t n = std::min(width - x, StreamWriter::kPiecePixels);
#ifdef LIDWARD_BMP_X86
        if (fast) {
          pixels_ssse3(src + size_t{x} * 4, w.tail(), n);
        } else {
          pixels_scalar(src + size_t{x} * 4, w.tail(), n);
        }
#else
        pixels_scalar(src + size_t{x} * 4, w.tail(), n);
#endif
        w.advance(size_t{n} * 3);
      }
      std::memset(w.tail(), 0, padding);
      w.advance(padding);
    }
    w.finish();
  });
}

}  // namespace lidward
