#include "platform/fake/fake_input.h"

namespace lidward {

Result<void> FakeInput::check_usable() {
  std::lock_guard lock(mu_);
  if (unusable_) return fail(*unusable_);
  return success();
}

bool FakeInput::cursor_pos(Point& out) {
  cursor_queries_.fetch_add(1);
  std::lock_guard lock(mu_);
  if (cursor_fails_) return false;
  out = cursor_;
  return true;
}

KeySnapshot FakeInput::keys_down(std::span<const uint8_t> codes) {
  key_queries_.fetch_add(1);
  std::lock_guard lock(mu_);
  KeySnapshot out;
  for (uint8_t c : codes) out[c] = down_[c];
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
  down_ = down;
}

void FakeInput::set_unusable(std::optional<std::string> reason) {
  std::lock_guard lock(mu_);
  unusable_ = std::move(reason);
}

}  // namespace lidward
