#pragma once

#include "platform/screen_capture.h"
#include "support/bytes.h"
#include "support/result.h"

namespace lidward {

// Uncompressed 24-bit BMP, 54-byte header, rows bottom first, stride padded to 4 with zeros.
// The frame must have a non-zero width and height. Rows are converted as they arrive; fails only
// when they stop coming.
Result<Bytes> encode_bmp(Frame& frame);

}  // namespace lidward
