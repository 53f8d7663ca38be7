#include "platform/fake/fake_input.h"

namespace lidward {

Result<void> FakeInput::check_usable() {
  std::lock_guard lock(mu_);
  if (unusable_) return fail(*unusable_);
  return success();
}

InputSample FakeInput::sample(std::span<const uint8_t> codes) {
  cursor_queries_.fetch_add(1);
  if (!codes.empty()) key_queries_.fetch_add(1);
  std::lock_guard lock(mu_);
  InputSample out;
  if (!cursor_fails_) out.cursor = cursor_;
  KeySnapshot asked;
  for (uint8_t c : codes) asked[c] = true;
  out.keys = (down_ | pressed_) & asked;
  out.pressed = pressed_ & asked;
  out.other_key = other_key_ || (pressed_ & ~asked).any();
  out.motion = motion_;
  out.button = button_;
  out.intrusion = std::move(intrusion_);
  intrusion_.clear();
  pressed_.reset();
  motion_ = 0;
  other_key_ = false;
  button_ = false;
  return out;
}

void FakeInput::set_cursor(Point p) {
  std::lock_guard lock(mu_);
  cursor_ = p;
}

void FakeInput::set_cursor_fails(bool fails) {
  std::lock_guard lock(mu_);
  cursor_fails_ = fails;
}

void FakeInput::set_keys(std::initializer_list<uint8_t> codes) {
  KeySnapshot s;
  for (uint8_t c : codes) s[c] = true;
  set_keys(s);
}

void FakeInput::set_keys(const KeySnapshot& down) {
  std::lock_guard lock(mu_);
  pressed_ |= down & ~down_;
  down_ = down;
}

void FakeInput::tap(uint8_t code) {
  std::lock_guard lock(mu_);
  pressed_[code] = true;
}

void FakeInput::add_motion(uint32_t pixels) {
  std::lock_guard lock(mu_);
  motion_ += pixels;
}

void FakeInput::press_other_key() {
  std::lock_guard lock(mu_);
  other_key_ = true;
}

void FakeInput::press_button() {
  std::lock_guard lock(mu_);
  button_ = true;
}

void FakeInput::intrude(std::string what) {
  std::lock_guard lock(mu_);
  if (intrusion_.empty()) intrusion_ = std::move(what);
}

void FakeInput::set_sensors(std::vector<InputSensor> sensors) {
  std::lock_guard lock(mu_);
  sensors_ = std::move(sensors);
}

std::vector<InputSensor> FakeInput::sensors() {
  std::lock_guard lock(mu_);
  return sensors_;
}

void FakeInput::set_unusable(std::optional<std::string> reason) {
  std::lock_guard lock(mu_);
  unusable_ = std::move(reason);
}

}  // namespace lidward
