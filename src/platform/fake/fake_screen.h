#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace lidward {

// A screen of one colour, or one whose capture fails. Safe to reconfigure from another thread.
class FakeScreen final : public ScreenCapture {
 public:
  explicit FakeScreen(std::string failure_text = "XGetImage failed");
  void set_uniform(uint32_t width, uint32_t height, uint8_t blue, uint8_t green, uint8_t red);
  // Any image, top row first, 4 bytes per pixel.
  void set_image(uint32_t width, uint32_t height, std::vector<uint8_t> bgra);
  void set_failing(bool failing);
  // As a portal's screenshots: arming goes on without one, and readiness hears `outlook`.
  void set_portal(std::optional<Result<std::string>> outlook);

  std::string failure_text() const override { return failure_text_; }
  Result<void> lend_frames(const std::function<void(Frame&)>& take) override;
  bool arming_needs_capture() const override;
  std::optional<Result<std::string>> outlook() override;

 private:
  mutable std::mutex mu_;
  std::string failure_text_;
  bool failing_ = false;
  bool portal_ = false;
  std::optional<Result<std::string>> outlook_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> bgra_;
};

}  // namespace lidward
