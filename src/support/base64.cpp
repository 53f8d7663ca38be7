#include "support/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "support/cpu.h"

#ifdef LIDWARD_X86
#include <tmmintrin.h>
#endif

namespace lidward {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one table lookup per half of a 3-byte group.
struct PairTable {
  std::array<uint16_t, 4096> v{};
  constexpr PairTable() {
    for (unsigned i = 0; i < 4096; ++i) {
      const auto a = static_cast<unsigned char>(kAlphabet[i >> 6]);
      const auto b = static_cast<unsigned char>(kAlphabet[i & 63]);
      v[i] = static_cast<uint16_t>(a | (b << 8));  // little-endian memory order: a then b
    }
  }
};
constexpr PairTable kPairs;

#ifdef LIDWARD_X86
// 12 input bytes to 16 characters per step (the pshufb method of Muła and Lemire): spread the
// 6-bit groups into bytes with two multiplies, then map each range of the alphabet by an offset
// picked with a byte shuffle. A photo data URL of a full-screen BMP is 8 MB of text, built on
// the alarm path. Returns how many input bytes it consumed (a multiple of 3).
__attribute__((target("ssse3"))) size_t encode_ssse3(const unsigned char* src, size_t n,
                                                     char* dst) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i mask_hi = _mm_set1_epi32(0x0fc0fc00);
  const __m128i mul_hi = _mm_set1_epi32(0x04000040);
  const __m128i mask_lo = _mm_set1_epi32(0x003f03f0);
  const __m128i mul_lo = _mm_set1_epi32(0x01000010);
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62,
                                        '/' - 63, 'A', 0, 0);
  size_t i = 0;
  // 16 bytes are loaded for every 12 used: stop while a whole load still fits.
  for (; i + 16 <= n; i += 12, dst += 16) {
    __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    in = _mm_shuffle_epi8(in, spread);
    const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(in, mask_hi), mul_hi);
    const __m128i lo = _mm_mullo_epi16(_mm_and_si128(in, mask_lo), mul_lo);
    const __m128i idx = _mm_or_si128(hi, lo);
    // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12: the offset's slot.
    __m128i slot = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), idx);
    slot = _mm_or_si128(slot, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, slot), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), chars);
  }
  return i;
}
#endif

}  // namespace

void base64_append(std::string& out, std::string_view bytes) {
  const size_t n = bytes.size();
  const size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
#ifdef LIDWARD_X86
  if (cpu::has_ssse3()) {
    i = encode_ssse3(src, n, dst);
    dst += i / 3 * 4;
  }
#endif
  for (; i + 3 <= n; i += 3) {
    const uint32_t w = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    const uint16_t hi = kPairs.v[w >> 12];
    const uint16_t lo = kPairs.v[w & 0xFFF];
    dst[0] = static_cast<char>(hi & 0xFF);
    dst[1] = static_cast<char>(hi >> 8);
    dst[2] = static_cast<char>(lo & 0xFF);
    dst[3] = static_cast<char>(lo >> 8);
    dst += 4;
  }
  if (const size_t rest = n - i; rest) {
    const uint32_t w = (uint32_t{src[i]} << 16) | (rest == 2 ? uint32_t{src[i + 1]} << 8 : 0);
    dst[0] = kAlphabet[(w >> 18) & 63];
    dst[1] = kAlphabet[(w >> 12) & 63];
    dst[2] = rest == 2 ? kAlphabet[(w >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  const auto bad = [] { return fail("not valid Base64"); };
  std::string out;
  if (text.size() % 4 != 0) return bad();
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int a = val(text[i]), b = val(text[i + 1]);
    int c = text[i + 2] == '=' && last ? -2 : val(text[i + 2]);
    int d = text[i + 3] == '=' && last ? -2 : val(text[i + 3]);
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) return bad();
    uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (c >= 0 ? uint32_t(c) << 6 : 0) |
                 (d >= 0 ? uint32_t(d) : 0);
    out.push_back(static_cast<char>(w >> 16));
    if (c >= 0) out.push_back(static_cast<char>((w >> 8) & 0xFF));
    if (d >= 0) out.push_back(static_cast<char>(w & 0xFF));
  }
  return out;
}

std::string photo_data_url(std::string_view path_text, std::string_view bytes) {
  std::string out = "data:";
  out += path_text.ends_with(".jpg") ? "image/jpeg" : "image/bmp";
  out += ";base64,";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  base64_append(out, bytes);
  return out;
}

}  // namespace lidward
