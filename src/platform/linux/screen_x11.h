#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/screen_capture.h"

namespace lidward {

// The primary display of the X server in $DISPLAY (or the one given): the primary RandR output's
// rectangle, else the whole root window. MIT-SHM when the server offers it, XGetImage otherwise.
// One connection per adapter, opened on first use; calls are serialised, so the main thread
// (arming) and a monitor thread (alarm) may capture at the same time.
class X11ScreenCapture final : public ScreenCapture {
 public:
  explicit X11ScreenCapture(std::string display_name = {});
  ~X11ScreenCapture() override;
  X11ScreenCapture(const X11ScreenCapture&) = delete;
  X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

  // Strips of shared memory, lent while the server still fills in the later ones.
  Result<void> lend_frames(const std::function<void(Frame&)>& take) override;
  std::string failure_text() const override { return "XGetImage failed"; }
  // The shared-memory segment (8 MB at 1920×1080), detached here and at the server.
  void release() override;

  // Only the bare grab, for measuring what the encoding adds. SHM only; false when unavailable.
  bool grab_shm_only();

  struct Impl;

 private:
  std::mutex mu_;
  std::string display_name_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lidward
