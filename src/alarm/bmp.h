#pragma once

#include "platform/screen_capture.h"
#include "support/bytes.h"
#include "support/result.h"

namespace lidward {

// Uncompressed 24-bit BMP, 54-byte header, rows bottom first, stride padded to 4 with zeros.
// The image must have a non-zero width and height. Fails only when an image still arriving
// (`rows_ready`) breaks off.
Result<Bytes> encode_bmp(const ImageView& image);

}  // namespace lidward
