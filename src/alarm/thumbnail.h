#pragma once
// A small picture of an intruder photo for the away summary: a screenshot is 6 MB as a BMP, and a
// page that shows twenty of them at a glance needs a few kilobytes each.
#include <string>

#include "support/result.h"

namespace lidward {

inline constexpr unsigned kThumbnailWidth = 240;

// A photo data URL of the photo at `path`: our own BMP made at most kThumbnailWidth wide (each
// pixel the average of the ones it covers), a JPEG as it is (the webcam's are small). Fails when
// the file cannot be read or is neither.
Result<std::string> photo_thumbnail_url(const std::string& path);

}  // namespace lidward
