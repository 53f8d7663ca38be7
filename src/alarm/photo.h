#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/bytes.h"
#include "support/result.h"

namespace lidward {

// The photo folder from photoSavePath as the photos will really go there: the folder rules of
// support/folder_rule.h (trimmed, "~" leads home, a separator appended), the profile's default
// when empty. Fails with the owner's text on a relative path.
Result<std::string> photo_folder(const std::string& photo_save_path);

// In the app data folder: where a photo goes when the photo folder cannot take it (a missing
// drive, a full disk, a name held by someone else). Only its owner may enter; the photos stay.
inline constexpr const char* kFallbackPhotoFolder = "photos";

// That folder as the log and the page show it, with a separator at its end.
std::string fallback_photo_folder();

// The photo folder that could not take a photo, and why.
struct FolderFailure {
  std::string folder;
  std::string reason;
};

// A photo taken for an alarm: where it was saved, and the file's bytes (as captured for a
// screenshot, read back once for the webcam's JPEG; failing when that file cannot be read).
// A screenshot comes with its photo data URL, built while the webcam script ran; otherwise
// `data_url` is empty. `folder_failed` is set when the photo is in the fallback folder instead.
struct Photo {
  std::string path;
  Result<Bytes> bytes;
  std::string data_url;
  std::optional<FolderFailure> folder_failed;
};

// Told the screenshot's data URL as soon as it is built, while the webcam script still runs, so
// that it can be on its way to the page before the alarm's event. Called from a thread of the
// photo step's.
using ScreenUrlReady = std::function<void(const std::string& data_url)>;

// Told once the screen has been captured into memory (or failed to be), before the webcam.
using ScreenTaken = std::function<void()>;

// The screen is captured first, into memory; then a webcam photo through the script (killed after
// `webcam_limit`; a zero limit is the screen alone), else that screenshot, saved in the photo
// folder, or in the fallback folder when the photo folder cannot take it. Fails when there is no
// photo, when neither folder takes it, or when the interpreter cannot be started. `trace_id`: the
// alarm in the latency trace (0: none).
Result<Photo> take_photo(const std::string& photo_save_path, const Platform& platform,
                         std::chrono::milliseconds webcam_limit, uint32_t trace_id = 0,
                         const ScreenUrlReady& screen_url_ready = {},
                         const ScreenTaken& screen_taken = {});

// The primary display as a BMP file's bytes, or the capture's failure text.
Result<Bytes> capture_screen(ScreenCapture& screen);

}  // namespace lidward
