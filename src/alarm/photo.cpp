#include "alarm/photo.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "alarm/bmp.h"
#include "alarm/scripts.h"
#include "alarm/webcam_script.h"
#include "support/alarm_trace.h"
#include "support/base64.h"
#include "support/profile.h"
#include "support/files.h"
#include "support/folder_rule.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/text.h"

namespace lidward {

namespace {

// The webcam script is the user's to replace: written only when none is there.
Result<void> place_webcam_script() {
  if (path_exists(app_data_file(kWebcamScriptName))) return success();
  (void)make_app_data_dir();
  return write_file(app_data_file(kWebcamScriptName), kWebcamScript);
}

Bytes bytes_of(std::string_view text) {
  Bytes bytes(text.size());
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// The photo folder may be shared or world-writable: a name already held (by an earlier photo of
// the same second, or by a link or pipe planted there) is passed over, never written through.
Result<std::string> save_photo(const std::string& folder, const std::string& stem,
                               std::string_view ext, std::string_view bytes) {
  constexpr int kNames = 100;
  for (int i = 0; i < kNames; ++i) {
    const std::string path =
        folder + stem + (i == 0 ? std::string() : "_" + std::to_string(i)) + std::string(ext);
    Result<bool> placed = place_new_file(to_path(path), bytes);
    if (!placed) return fail(placed.error());
    if (*placed) return path;
  }
  return fail("no free name for the photo " + folder + stem + std::string(ext));
}

// Where a photo went, and the photo folder that could not take it, if any.
struct Kept {
  std::string path;
  std::optional<FolderFailure> folder_failed;
};

// The photo in the photo folder (`made`: how making that folder went), else in the fallback
// folder of ours: evidence is not lost to a missing drive or a full disk. The log says where.
Result<Kept> keep_photo(const std::string& folder, const Result<void>& made,
                        const std::string& stem, std::string_view ext, std::string_view bytes) {
  Result<std::string> saved =
      made ? save_photo(folder, stem, ext, bytes) : Result<std::string>(fail(made.error()));
  if (saved) return Kept{std::move(*saved), std::nullopt};
  Result<void> spare = make_private_dir(app_data_file(kFallbackPhotoFolder));
  Result<std::string> kept = spare ? save_photo(fallback_photo_folder(), stem, ext, bytes)
                                   : Result<std::string>(fail(spare.error()));
  if (!kept) {
    debug_log("the fallback photo folder cannot take the photo either: " + kept.error());
    return fail(saved.error());
  }
  debug_log("the photo folder " + folder + " cannot take the photo (" + saved.error() +
            "); it is saved in " + *kept);
  return Kept{std::move(*kept), FolderFailure{folder, saved.error()}};
}

// Where the webcam script writes: a folder of ours nobody else may enter, and a name no other
// photo step of this process uses (alarms may overlap). The extension tells OpenCV the format.
Result<std::filesystem::path> webcam_scratch_file(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = app_data_file(kWebcamScratchFolder);
  if (Result<void> made = make_private_dir(dir); !made) return fail(made.error());
  const std::filesystem::path file =
      dir / to_path(stem + "-" + std::to_string(counter.fetch_add(1)) + ".jpg");
  remove_path(file);  // left by an earlier run that ended on the way
  return file;
}

// The webcam's JPEG, moved into the photo folder; empty when the script left none.
std::optional<Result<Photo>> webcam_photo(const Platform& platform, const std::string& folder,
                                          const Result<void>& folder_made, const std::string& stem,
                                          std::chrono::milliseconds limit, uint32_t trace) {
  const std::string script_path = app_data_file_text(kWebcamScriptName);
  Result<std::filesystem::path> scratch = webcam_scratch_file(stem);
  if (!scratch) {
    debug_log("webcam capture failed: " + scratch.error());
    return std::nullopt;
  }
  const PythonCandidate python = find_python();
  debug_log("capture_webcam: python=" + python_text(python) + ", script=" + script_path);
  alarm_trace::mark(trace, "webcam-start");
  const RunResult r =
      run_python(platform.processes, python, {script_path, from_path(*scratch)}, limit);
  alarm_trace::mark(trace, "webcam-end");
  if (!r.started) {
    // No Python (common on Windows) must not cost the evidence: the screen takes its place.
    remove_path(*scratch);
    debug_log("webcam capture failed: the interpreter could not be started: " + r.start_error);
    return std::nullopt;
  }
  Result<std::string> jpeg = r.exit_code == 0 && path_exists(*scratch)
                                 ? read_file(*scratch)
                                 : Result<std::string>(fail(script_error_text(r)));
  remove_path(*scratch);
  if (!jpeg) {
    debug_log("webcam capture failed: " + jpeg.error());
    return std::nullopt;
  }
  alarm_trace::mark(trace, "write-start");
  Result<Kept> saved = keep_photo(folder, folder_made, stem, ".jpg", *jpeg);
  alarm_trace::mark(trace, "write-end");
  if (!saved) return Result<Photo>(fail(saved.error()));
  debug_log("webcam photo saved: " + saved->path);
  return Result<Photo>(Photo{saved->path, bytes_of(*jpeg), {}, std::move(saved->folder_failed)});
}

// The screen's photo data URL, built on a thread of its own while the photo step waits for the
// webcam script, so that a screenshot's event is ready as soon as its file is. Joined however the
// step ends; without a thread, or memory for the text, the URL stays empty and the alarm builds it.
class ScreenUrl {
 public:
  ScreenUrl(const Bytes& bmp, uint32_t trace, const ScreenUrlReady& ready) {
    try {
      worker_ = std::thread([this, &bmp, trace, &ready] {
        alarm_trace::mark(trace, "screen-url-start");
        try {
          url_ = photo_data_url(".bmp", bmp.view());
        } catch (...) {
          url_.clear();
        }
        alarm_trace::mark(trace, "screen-url-end");
        try {
          if (ready && !url_.empty()) ready(url_);
        } catch (...) {
          // Not sent ahead: the event carries the whole photo, as it would anyway.
        }
      });
    } catch (...) {
    }
  }
  ScreenUrl(const ScreenUrl&) = delete;
  ScreenUrl& operator=(const ScreenUrl&) = delete;
  ~ScreenUrl() { wait(); }

  std::string take() {
    wait();
    return std::move(url_);
  }

 private:
  void wait() {
    if (worker_.joinable()) worker_.join();
  }
  std::string url_;
  std::thread worker_;
};

}  // namespace

Result<std::string> photo_folder(const std::string& photo_save_path) {
  return resolve_folder(photo_save_path, this_system_folder_style(),
                        profile::default_photo_folder());
}

std::string fallback_photo_folder() {
  return app_data_file_text(kFallbackPhotoFolder) + profile::path_separator();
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
                         std::chrono::milliseconds webcam_limit, uint32_t trace_id,
                         const ScreenUrlReady& screen_url_ready,
                         const ScreenTaken& screen_taken) {
  // The screen as it is at the intrusion, kept in memory: the fallback must not show what the
  // webcam's wait (or the lock that follows the capture) let happen afterwards.
  alarm_trace::mark(trace_id, "capture-start");
  Result<Bytes> bmp = capture_screen(platform.screen);
  alarm_trace::mark(trace_id, "capture-end");
  if (screen_taken) screen_taken();
  // The next grab may be hours away: its buffer is taken again then (after the lock has begun).
  platform.screen.release();

  // A folder that cannot be made, or a relative one that would land wherever the program was
  // started, sends the photo to the fallback folder.
  const Result<std::string> resolved = photo_folder(photo_save_path);
  const std::string folder = resolved ? *resolved : trim_ws(photo_save_path);
  const Result<void> folder_made =
      resolved ? create_dirs(to_path(folder)) : Result<void>(fail(resolved.error()));
  const std::string stem = "intruder_" + local_time_text("%Y%m%d_%H%M%S");
  const bool webcam = webcam_limit > std::chrono::milliseconds(0);
  if (Result<void> placed = webcam ? place_webcam_script() : success(); !placed) {
    return fail(placed.error());
  }
  std::optional<ScreenUrl> screen_url;
  if (bmp) screen_url.emplace(*bmp, trace_id, screen_url_ready);

  // The webcam first; a script that could not be started or left no photo gives way to the
  // screen.
  if (!webcam) {
    debug_log("the screen alone: no time for the webcam");
  } else if (std::optional<Result<Photo>> taken =
                 webcam_photo(platform, folder, folder_made, stem, webcam_limit, trace_id)) {
    return std::move(*taken);
  } else {
    debug_log("falling back to screen capture");
  }

  if (!bmp) return fail(bmp.error());
  alarm_trace::mark(trace_id, "write-start");
  Result<Kept> saved = keep_photo(folder, folder_made, stem, ".bmp", bmp->view());
  alarm_trace::mark(trace_id, "write-end");
  if (!saved) return fail(saved.error());
  std::string url = screen_url ? screen_url->take() : std::string();
  return Photo{saved->path, std::move(bmp), std::move(url), std::move(saved->folder_failed)};
}

}  // namespace lidward
