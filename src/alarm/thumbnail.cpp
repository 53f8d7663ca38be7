#include "alarm/thumbnail.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "alarm/bmp.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/paths.h"

namespace lidward {

namespace {

// Photos larger than this are not ours.
constexpr std::size_t kLargest = std::size_t{256} << 20;

uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Our encoder's layout alone: 24 bits, uncompressed, rows bottom first, padded to 4 bytes.
Result<std::string> smaller_bmp(std::string_view b) {
  if (b.size() < 54 || le32(b, 14) < 40) return fail("not a BMP of ours");
  const uint32_t offset = le32(b, 10);
  const auto width = static_cast<int32_t>(le32(b, 18));
  const auto height = static_cast<int32_t>(le32(b, 22));
  const uint16_t bits = static_cast<uint16_t>(static_cast<uint8_t>(b[28]) |
                                              static_cast<uint8_t>(b[29]) << 8);
  if (width <= 0 || height <= 0 || bits != 24 || le32(b, 30) != 0) return fail("not a BMP of ours");
  const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t{3};
  if (offset > b.size() || (b.size() - offset) / stride < std::size_t(height)) {
    return fail("the BMP is cut short");
  }
  const uint32_t w = std::min<uint32_t>(kThumbnailWidth, static_cast<uint32_t>(width));
  const uint32_t h = std::max<uint32_t>(
      1, static_cast<uint32_t>(uint64_t{uint32_t(height)} * w / static_cast<uint32_t>(width)));
  std::vector<uint8_t> out(std::size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    // Top row first, as a frame is; the file's rows are bottom first.
    const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * uint32_t(height) / h);
    const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * uint32_t(height) / h));
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * uint32_t(width) / w);
      const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * uint32_t(width) / w));
      uint64_t sum[3] = {0, 0, 0};
      for (uint32_t sy = y0; sy < y1; ++sy) {
        const char* row = b.data() + offset + std::size_t(uint32_t(height) - 1 - sy) * stride;
        for (uint32_t sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<uint8_t>(row[std::size_t{sx} * 3 + c]);
        }
      }
      const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
      uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(sum[c] / n);
      p[3] = 0;
    }
  }
  Frame frame(w, h, std::size_t{w} * 4, out.data());
  Result<Bytes> bmp = encode_bmp(frame);
  if (!bmp) return fail(bmp.error());
  return photo_data_url(".bmp", bmp->view());
}

}  // namespace

Result<std::string> photo_thumbnail_url(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(to_path(path), ec);
  if (ec) return fail("照片文件不存在: " + path);
  if (size > kLargest) return fail("not a photo of ours: " + path);
  Result<std::string> bytes = read_file(to_path(path));
  if (!bytes) return fail(bytes.error());
  if (bytes->starts_with("\xFF\xD8\xFF")) return photo_data_url(".jpg", *bytes);
  if (bytes->starts_with("BM")) return smaller_bmp(*bytes);
  return fail("不是照片文件 (BMP 或 JPEG): " + path);
}

}  // namespace lidward
