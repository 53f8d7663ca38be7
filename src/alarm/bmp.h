#pragma once
#include <string>

#include "platform/screen_capture.h"

namespace lidward {

// Uncompressed 24-bit BMP, 54-byte header, rows bottom first, stride padded to 4 with zeros.
// The image must have a non-zero width and height.
std::string encode_bmp(const ImageView& image);

}  // namespace lidward
