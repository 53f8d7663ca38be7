#include "platform/linux/wayland_keys.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/keys.h"

namespace lidward {

namespace {

uint8_t watched_vk_of_keysym(uint32_t sym) {
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return static_cast<uint8_t>(vk::k0 + (sym - XKB_KEY_0));
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return static_cast<uint8_t>(vk::kA + (sym - XKB_KEY_a));
  if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z) return static_cast<uint8_t>(vk::kA + (sym - XKB_KEY_A));
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F12) {
    return static_cast<uint8_t>(vk::kF1 + (sym - XKB_KEY_F1));
  }
  switch (sym) {
    case XKB_KEY_BackSpace: return vk::kBack;
    case XKB_KEY_space: return vk::kSpace;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return vk::kEnter;
    case XKB_KEY_Left: return vk::kLeft;
    case XKB_KEY_Up: return vk::kUp;
    case XKB_KEY_Right: return vk::kRight;
    case XKB_KEY_Down: return vk::kDown;
    default: return 0;
  }
}

// The rows of a US board by their kernel codes: each run of codes is the row's keys in order.
struct Row {
  uint32_t first;
  const char* keys;
};
constexpr Row kRows[] = {{KEY_1, "1234567890"}, {KEY_Q, "qwertyuiop"}, {KEY_A, "asdfghjkl"},
                         {KEY_Z, "zxcvbnm"}};

uint8_t watched_vk_of_position(uint32_t code) {
  for (const Row& row : kRows) {
    for (uint32_t i = 0; row.keys[i] != '\0'; ++i) {
      if (code == row.first + i) return vk::key(row.keys[i]);
    }
  }
  if (code >= KEY_F1 && code <= KEY_F10) return static_cast<uint8_t>(vk::kF1 + (code - KEY_F1));
  switch (code) {
    case KEY_F11: return vk::kF1 + 10;
    case KEY_F12: return vk::kF12;
    case KEY_BACKSPACE: return vk::kBack;
    case KEY_SPACE: return vk::kSpace;
    case KEY_ENTER:
    case KEY_KPENTER: return vk::kEnter;
    case KEY_LEFT: return vk::kLeft;
    case KEY_UP: return vk::kUp;
    case KEY_RIGHT: return vk::kRight;
    case KEY_DOWN: return vk::kDown;
    default: return 0;
  }
}

}  // namespace

uint8_t watched_vk_of_key(uint32_t evdev, std::span<const uint32_t> keysyms) {
  for (const uint32_t sym : keysyms) {
    if (const uint8_t code = watched_vk_of_keysym(sym)) return code;
  }
  return watched_vk_of_position(evdev);
}

}  // namespace lidward
