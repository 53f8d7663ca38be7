#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/bytes.h"
#include "support/result.h"

namespace lidward {

// The photo folder from photoSavePath: trimmed, the profile's default when empty, a separator
// appended unless it ends with "\" or "/".
std::string photo_folder(const std::string& photo_save_path);

// A photo taken for an alarm: where it was saved, and the file's bytes (as captured for a
// screenshot, read back once for the webcam's JPEG; failing when that file cannot be read).
// A screenshot comes with its photo data URL, built while the webcam script ran; otherwise
// `data_url` is empty.
struct Photo {
  std::string path;
  Result<Bytes> bytes;
  std::string data_url;
};

// Told the screenshot's data URL as soon as it is built, while the webcam script still runs, so
// that it can be on its way to the page before the alarm's event. Called from a thread of the
// photo step's.
using ScreenUrlReady = std::function<void(const std::string& data_url)>;

// Told once the screen has been captured into memory (or failed to be), before the webcam.
using ScreenTaken = std::function<void()>;

// The screen is captured first, into memory; then a webcam photo through the script (killed after
// `webcam_limit`), else that screenshot, saved in the photo folder. Fails when there is neither,
// or the interpreter cannot be started. `trace_id`: the alarm in the latency trace (0: none).
Result<Photo> take_photo(const std::string& photo_save_path, const Platform& platform,
                         std::chrono::milliseconds webcam_limit, uint32_t trace_id = 0,
                         const ScreenUrlReady& screen_url_ready = {},
                         const ScreenTaken& screen_taken = {});

// The primary display as a BMP file's bytes, or the capture's failure text.
Result<Bytes> capture_screen(ScreenCapture& screen);

}  // namespace lidward
