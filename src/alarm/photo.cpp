#include "alarm/photo.h"

#include <cstdint>
#include <limits>

#include "alarm/bmp.h"
#include "alarm/scripts.h"
#include "alarm/webcam_script.h"
#include "support/profile.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

std::string photo_folder(const std::string& photo_save_path) {
  std::string folder = trim_ws(photo_save_path);
  if (folder.empty()) folder = profile::default_photo_folder();
  if (!folder.ends_with('\\') && !folder.ends_with('/')) folder += profile::path_separator();
  return folder;
}

WebcamOutcome capture_webcam(const std::string& jpeg_path, const std::string& script_path,
                             ProcessRunner& runner) {
  const std::string python = find_python();
  debug_log("capture_webcam: python=" + python + ", script=" + script_path);
  const RunResult r = run_script(runner, python, {script_path, jpeg_path}, script_limits().webcam);
  if (!r.started) return {WebcamOutcome::Kind::NotStarted, r.start_error};
  if (r.exit_code == 0 && path_exists(to_path(jpeg_path))) {
    debug_log("webcam photo saved: " + jpeg_path);
    return {WebcamOutcome::Kind::Taken, {}};
  }
  return {WebcamOutcome::Kind::NoPhoto, script_error_text(r)};
}

Result<Bytes> capture_screen(ScreenCapture& screen) {
  Bytes bmp;
  bool encoded = false;
  auto grabbed = screen.capture_primary([&](const ImageView& image) {
    encoded = false;  // a grab that broke off part-way is handed over again: the last one counts
    // No rows can be formed from an empty image, and the BMP's 32-bit size fields bound the rest.
    const uint64_t stride = (uint64_t{image.width} * 3 + 3) & ~uint64_t{3};
    if (image.width == 0 || image.height == 0 || image.bgra == nullptr ||
        image.width > uint32_t{std::numeric_limits<int32_t>::max()} ||
        image.height > uint32_t{std::numeric_limits<int32_t>::max()} ||
        54 + stride * image.height > std::numeric_limits<uint32_t>::max()) {
      return;
    }
    Result<Bytes> encoded_image = encode_bmp(image);
    encoded = encoded_image.ok();
    if (encoded) bmp = std::move(*encoded_image);
  });
  if (!grabbed.ok() || !encoded) return fail(screen.failure_text());
  return bmp;
}

std::optional<std::string> take_photo(const std::string& photo_save_path, const Platform& platform) {
  const std::string folder = photo_folder(photo_save_path);
  if (!create_dirs(to_path(folder))) return std::nullopt;
  const std::string stamp = local_time_text("%Y%m%d_%H%M%S");
  const std::string jpeg_path = folder + "intruder_" + stamp + ".jpg";

  const std::string script_path = app_data_file_text(kWebcamScriptName);
  if (!path_exists(app_data_file(kWebcamScriptName))) {
    (void)create_dirs(app_data_dir());
    if (!write_file(app_data_file(kWebcamScriptName), kWebcamScript)) return std::nullopt;
  }

  if (platform.processes == nullptr) return std::nullopt;
  const WebcamOutcome webcam = capture_webcam(jpeg_path, script_path, *platform.processes);
  switch (webcam.kind) {
    case WebcamOutcome::Kind::Taken:
      return jpeg_path;
    case WebcamOutcome::Kind::NotStarted:
      return std::nullopt;
    case WebcamOutcome::Kind::NoPhoto:
      break;
  }
  debug_log("webcam capture failed: " + webcam.error_text);
  debug_log("falling back to screen capture");

  if (platform.screen == nullptr) return std::nullopt;
  auto bmp = capture_screen(*platform.screen);
  if (!bmp) return std::nullopt;
  const std::string bmp_path = folder + "intruder_" + stamp + ".bmp";
  if (!write_file(to_path(bmp_path), *bmp)) return std::nullopt;
  return bmp_path;
}

}  // namespace lidward
