#pragma once
// Screenshots under Wayland, where no client may read the screen: asked of the desktop portal
// (org.freedesktop.portal.Screenshot), without its dialog. A portal that needs the owner's leave
// asks at the first screenshot, which the arming takes, and remembers the answer. Without one, the
// guard arms with a dark screen and the alarm has the webcam's photo only.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/screen_capture.h"

namespace lidward {

class PortalScreenCapture final : public ScreenCapture {
 public:
  // `limit`: how long a screenshot may take, the portal's question to the owner included.
  explicit PortalScreenCapture(std::chrono::milliseconds limit = std::chrono::seconds(20));

  Result<void> lend_frames(const std::function<void(Frame&)>& take) override;
  std::string failure_text() const override { return "the screenshot portal gave no screenshot"; }
  bool arming_needs_capture() const override { return false; }
  // How the last screenshot went; before the first, whether the portal offers screenshots.
  std::optional<Result<std::string>> outlook() override;

 private:
  std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::optional<Result<std::string>> last_;
};

}  // namespace lidward
