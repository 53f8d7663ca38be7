#pragma once
#include <cstdint>
#include <mutex>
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

  std::string failure_text() const override { return failure_text_; }
  Result<void> lend_frames(const std::function<void(Frame&)>& take) override;

 private:
  std::mutex mu_;
  std::string failure_text_;
  bool failing_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> bgra_;
};

}  // namespace lidward
