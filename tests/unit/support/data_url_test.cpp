#include <gtest/gtest.h>

#include <random>

#include "support/base64.h"

namespace lidward {
namespace {

// A plain reference encoder, one 6-bit group at a time.
std::string reference(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += a[(acc >> bits) & 63];
    }
  }
  if (bits) out += a[(acc << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

TEST(PhotoDataUrl, EveryLengthAndByteValueMatchesTheReference) {
  std::mt19937 rng(5);
  for (size_t n = 0; n < 200; ++n) {
    std::string in(n, '\0');
    for (auto& c : in) c = static_cast<char>(rng());
    ASSERT_EQ(base64_encode(in), reference(in)) << n;
  }
  std::string all;
  for (int i = 0; i < 256 * 3; ++i) all += static_cast<char>(i * 7);
  EXPECT_EQ(base64_encode(all), reference(all));
  std::string big(6'220'854, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  const std::string url = photo_data_url("x.bmp", big);
  EXPECT_EQ(url, "data:image/bmp;base64," + reference(big));
  EXPECT_EQ(url.size(), 22u + 8'294'472u);
}

TEST(PhotoDataUrl, MimeFromThePathText) {
  const std::pair<const char*, const char*> cases[] = {
      {"/p/intruder_1.jpg", "data:image/jpeg;base64,"}, {"/p/intruder_1.JPG", "data:image/bmp;base64,"},
      {"/p/intruder_1.bmp", "data:image/bmp;base64,"},  {"/p/a.jpeg", "data:image/bmp;base64,"},
      {"jpg", "data:image/bmp;base64,"},                {".jpg", "data:image/jpeg;base64,"}};
  for (auto [path, prefix] : cases) EXPECT_EQ(photo_data_url(path, ""), prefix) << path;
  EXPECT_EQ(photo_data_url("a.jpg", "\xff\xd8"), "data:image/jpeg;base64,/9g=");
}

}  // namespace
}  // namespace lidward
