#include "support/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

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

}  // namespace

void base64_append(std::string& out, std::string_view bytes) {
  const size_t n = bytes.size();
  const size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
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

bool base64_decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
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
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) return false;
    uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (c >= 0 ? uint32_t(c) << 6 : 0) |
                 (d >= 0 ? uint32_t(d) : 0);
    out.push_back(static_cast<char>(w >> 16));
    if (c >= 0) out.push_back(static_cast<char>((w >> 8) & 0xFF));
    if (d >= 0) out.push_back(static_cast<char>(w & 0xFF));
  }
  return true;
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
