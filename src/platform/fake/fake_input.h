#pragma once
// Scripted mouse and keyboard for tests and the headless driver. Thread-safe: a test sets the
// state while monitor threads sample it. Each change is input: the watchers hear of it.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_probe.h"

namespace lidward {

class FakeInput final : public InputProbe {
 public:
  Result<void> check_usable() override;
  InputSample sample(std::span<const uint8_t> codes) override;
  std::unique_ptr<Subscription> watch(std::function<void()> wake) override;

  void set_cursor(Point p);
  void set_cursor_fails(bool fails);
  // Exactly these virtual-key codes are down; all others are up. Codes that were up count as
  // pressed at the next sample.
  void set_keys(std::initializer_list<uint8_t> codes);
  void set_keys(const KeySnapshot& down);
  // Latched until the next sample, as an adapter that hears input events reports them: a key
  // pressed and released in between (taps come in their order), pointer path, a key outside the
  // codes asked for, a button.
  void tap(uint8_t code);
  void add_motion(uint32_t pixels);
  void press_other_key();
  void press_button();
  // Latched as press_button() is: an intrusion of the kind the Wayland adapter reports.
  void intrude(std::string what);
  // What sensors() answers (none by default, as a single-sensor adapter's).
  void set_sensors(std::vector<InputSensor> sensors);
  std::vector<InputSensor> sensors() override;
  // A reason makes check_usable() fail with it; nullopt makes it succeed again.
  void set_unusable(std::optional<std::string> reason);

  // Samples taken (each reads the cursor), and those of them that asked for keys.
  uint64_t cursor_queries() const { return cursor_queries_.load(); }
  uint64_t key_queries() const { return key_queries_.load(); }

 private:
  // Tells the watchers when `changed`, outside the lock.
  void heard(bool changed);

  mutable std::mutex mu_;
  Point cursor_;
  bool cursor_fails_ = false;
  KeySnapshot down_;
  KeySnapshot pressed_;  // went down since the last sample
  std::vector<uint8_t> tapped_;  // the taps among them, in order
  uint32_t motion_ = 0;
  bool other_key_ = false;
  bool button_ = false;
  std::string intrusion_;
  std::vector<InputSensor> sensors_;
  std::optional<std::string> unusable_;
  WakeList watchers_;
  std::atomic<uint64_t> cursor_queries_{0};
  std::atomic<uint64_t> key_queries_{0};
};

}  // namespace lidward
