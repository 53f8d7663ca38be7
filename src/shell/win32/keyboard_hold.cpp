#include "shell/win32/keyboard_hold.h"

#include <windows.h>

#include <bitset>

#include "shell/win32/low_level_hook.h"

namespace lidward::shell::win32 {

namespace {

bool ours_in_front() {
  DWORD pid = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &pid);
  return pid == GetCurrentProcessId();
}

}  // namespace

struct KeyboardHold::Thread {
  explicit Thread(std::function<void(const win::KeyStroke&)> s)
      : sink(std::move(s)),
        hook(LowLevelHook::Kind::Keyboard, "keyboard",
             {[this] { taken(); },
              [this](uintptr_t, const void* event) {
                return swallow(*static_cast<const KBDLLHOOKSTRUCT*>(event));
              }}) {}

  // Keys down before the hold get their release through, so that no program is left with a key
  // that never came up.
  void taken() {
    passed.reset();
    for (int v = 1; v < 256; ++v) {
      if (static_cast<uint16_t>(GetAsyncKeyState(v)) & 0x8000u) passed[static_cast<size_t>(v)] = true;
    }
  }

  bool swallow(const KBDLLHOOKSTRUCT& k) {
    const bool up = (k.flags & LLKHF_UP) != 0;
    const auto vk = static_cast<uint8_t>(k.vkCode);
    if (up) {
      if (passed[vk]) {
        passed[vk] = false;
        return false;
      }
    } else if (ours_in_front()) {
      passed[vk] = true;
      return false;
    }
    sink(win::KeyStroke{static_cast<uint16_t>(k.scanCode), (k.flags & LLKHF_EXTENDED) != 0, up,
                        vk, static_cast<uint32_t>(k.time)});
    return true;
  }

  std::function<void(const win::KeyStroke&)> sink;
  std::bitset<256> passed;  // the hook's thread: keys whose press went to our window
  LowLevelHook hook;        // last: its thread ends before the rest goes
};

KeyboardHold::KeyboardHold(std::function<void(const win::KeyStroke&)> sink)
    : t_(std::make_unique<Thread>(std::move(sink))) {}

KeyboardHold::~KeyboardHold() = default;

Result<void> KeyboardHold::hold(bool hold) {
  if (!t_->sink) {
    if (hold) return fail("the keyboard is not held: nothing would judge the keys it keeps");
    return success();
  }
  return t_->hook.hold(hold);
}

}  // namespace lidward::shell::win32
