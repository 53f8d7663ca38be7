#include "platform/fake/fake_input.h"

#include <algorithm>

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
  for (const uint8_t c : tapped_) {
    if (asked[c] && std::find(out.pressed_in_order.begin(), out.pressed_in_order.end(), c) ==
                        out.pressed_in_order.end()) {
      out.pressed_in_order.push_back(c);
    }
  }
  tapped_.clear();
  out.intrusion = std::move(intrusion_);
  intrusion_.clear();
  pressed_.reset();
  motion_ = 0;
  other_key_ = false;
  button_ = false;
  return out;
}

std::unique_ptr<Subscription> FakeInput::watch(std::function<void()> wake) {
  return watchers_.add(std::move(wake));
}

void FakeInput::heard(bool changed) {
  if (changed) watchers_.notify();
}

void FakeInput::set_cursor(Point p) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = p.x != cursor_.x || p.y != cursor_.y;
    cursor_ = p;
  }
  heard(changed);
}

// Not input, but it changes what the next sample reads: the script's poll sees it.
void FakeInput::set_cursor_fails(bool fails) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = fails != cursor_fails_;
    cursor_fails_ = fails;
  }
  heard(changed);
}

void FakeInput::set_keys(std::initializer_list<uint8_t> codes) {
  KeySnapshot s;
  for (uint8_t c : codes) s[c] = true;
  set_keys(s);
}

void FakeInput::set_keys(const KeySnapshot& down) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = down != down_;
    pressed_ |= down & ~down_;
    down_ = down;
  }
  heard(changed);
}

void FakeInput::tap(uint8_t code) {
  {
    std::lock_guard lock(mu_);
    pressed_[code] = true;
    tapped_.push_back(code);
  }
  heard(true);
}

void FakeInput::add_motion(uint32_t pixels) {
  {
    std::lock_guard lock(mu_);
    motion_ += pixels;
  }
  heard(pixels > 0);
}

void FakeInput::press_other_key() {
  {
    std::lock_guard lock(mu_);
    other_key_ = true;
  }
  heard(true);
}

void FakeInput::press_button() {
  {
    std::lock_guard lock(mu_);
    button_ = true;
  }
  heard(true);
}

void FakeInput::intrude(std::string what) {
  {
    std::lock_guard lock(mu_);
    if (intrusion_.empty()) intrusion_ = std::move(what);
  }
  heard(true);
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
