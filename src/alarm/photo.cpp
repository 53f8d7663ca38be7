#include "alarm/photo.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "alarm/bmp.h"
#include "alarm/scripts.h"
#include "alarm/webcam_script.h"
#include "support/profile.h"
#include "support/files.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {

// The webcam script is the user's to replace: written only when none is there.
Result<void> place_webcam_script() {
  if (path_exists(app_data_file(kWebcamScriptName))) return success();
  (void)create_dirs(app_data_dir());
  return write_file(app_data_file(kWebcamScriptName), kWebcamScript);
}

Result<Bytes> bytes_of(const Result<std::string>& read) {
  if (!read) return fail(read.error());
  Bytes bytes(read->size());
  if (!read->empty()) std::memcpy(bytes.data(), read->data(), read->size());
  return bytes;
}

}  // namespace

std::string photo_folder(const std::string& photo_save_path) {
  std::string folder = trim_ws(photo_save_path);
  if (folder.empty()) folder = profile::default_photo_folder();
  if (!folder.ends_with('\\') && !folder.ends_with('/')) folder += profile::path_separator();
  return folder;
}

Result<Bytes> capture_screen(ScreenCapture& screen) {
  Result<Bytes> bmp = screen.capture_primary([](Frame& frame) -> Result<Bytes> {
    // No rows can be formed from an empty image, and the BMP's 32-bit size fields bound the rest.
    const uint64_t stride = (uint64_t{frame.width()} * 3 + 3) & ~uint64_t{3};
    if (frame.width() == 0 || frame.height() == 0 ||
        frame.width() > uint32_t{std::numeric_limits<int32_t>::max()} ||
        frame.height() > uint32_t{std::numeric_limits<int32_t>::max()} ||
        54 + stride * frame.height() > std::numeric_limits<uint32_t>::max()) {
      return fail("no image");
    }
    return encode_bmp(frame);
  });
  if (!bmp) return fail(screen.failure_text());
  return bmp;
}

Result<Photo> take_photo(const std::string& photo_save_path, const Platform& platform,
                         std::chrono::milliseconds webcam_limit) {
  const std::string folder = photo_folder(photo_save_path);
  if (Result<void> made = create_dirs(to_path(folder)); !made) return fail(made.error());
  const std::string stamp = local_time_text("%Y%m%d_%H%M%S");
  const std::string jpeg_path = folder + "intruder_" + stamp + ".jpg";
  const std::string script_path = app_data_file_text(kWebcamScriptName);
  if (Result<void> placed = place_webcam_script(); !placed) return fail(placed.error());

  // The webcam first. A script that cannot be started ends the step; one that ran without
  // leaving a photo gives way to the screen.
  const std::string python = find_python();
  debug_log("capture_webcam: python=" + python + ", script=" + script_path);
  const RunResult r = platform.processes.run(python, {script_path, jpeg_path}, webcam_limit);
  if (!r.started) return fail(r.start_error);
  if (r.exit_code == 0 && path_exists(to_path(jpeg_path))) {
    debug_log("webcam photo saved: " + jpeg_path);
    return Photo{jpeg_path, bytes_of(read_file(to_path(jpeg_path)))};
  }
  debug_log("webcam capture failed: " + script_error_text(r));
  debug_log("falling back to screen capture");

  Result<Bytes> bmp = capture_screen(platform.screen);
  if (!bmp) return fail(bmp.error());
  const std::string bmp_path = folder + "intruder_" + stamp + ".bmp";
  if (Result<void> written = write_file(to_path(bmp_path), *bmp); !written) {
    return fail(written.error());
  }
  return Photo{bmp_path, std::move(bmp)};
}

}  // namespace lidward
