#include "platform/fake/fake_screen.h"

namespace lidward {

FakeScreen::FakeScreen(std::string failure_text) : failure_text_(std::move(failure_text)) {}

void FakeScreen::set_uniform(uint32_t width, uint32_t height, uint8_t blue, uint8_t green,
                             uint8_t red) {
  std::vector<uint8_t> px(size_t{width} * height * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = blue;
    px[i + 1] = green;
    px[i + 2] = red;
    px[i + 3] = 0xA5;  // the fourth byte is garbage on real screens too
  }
  set_image(width, height, std::move(px));
}

void FakeScreen::set_image(uint32_t width, uint32_t height, std::vector<uint8_t> bgra) {
  std::lock_guard lock(mu_);
  width_ = width;
  height_ = height;
  bgra_ = std::move(bgra);
  failing_ = false;
}

void FakeScreen::set_failing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

Result<void> FakeScreen::lend_frames(const std::function<void(Frame&)>& take) {
  std::lock_guard lock(mu_);
  if (failing_) return fail(failure_text_);
  Frame frame(width_, height_, size_t{width_} * 4, bgra_.empty() ? nullptr : bgra_.data());
  take(frame);
  return success();
}

void FakeScreen::set_portal(std::optional<Result<std::string>> outlook) {
  std::lock_guard lock(mu_);
  portal_ = true;
  outlook_ = std::move(outlook);
}

bool FakeScreen::arming_needs_capture() const {
  std::lock_guard lock(mu_);
  return !portal_;
}

std::optional<Result<std::string>> FakeScreen::outlook() {
  std::lock_guard lock(mu_);
  return outlook_;
}

}  // namespace lidward
