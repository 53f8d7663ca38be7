#pragma once
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/bytes.h"
#include "support/result.h"

namespace lidward {

// The photo folder from photoSavePath: trimmed, the profile's default when empty, a separator
// appended unless it ends with "\" or "/".
std::string photo_folder(const std::string& photo_save_path);

// Webcam photo through the script, else a screenshot; the photo's path, or nothing.
std::optional<std::string> take_photo(const std::string& photo_save_path, const Platform& platform);

// The webcam step inside take_photo.
struct WebcamOutcome {
  enum class Kind { Taken, NoPhoto, NotStarted };
  Kind kind = Kind::NotStarted;
  std::string error_text;  // NoPhoto: the script's standard error, decoded and trimmed
};
WebcamOutcome capture_webcam(const std::string& jpeg_path, const std::string& script_path,
                             ProcessRunner& runner);

// The primary display as a BMP file's bytes, or the capture's failure text.
Result<Bytes> capture_screen(ScreenCapture& screen);

}  // namespace lidward
