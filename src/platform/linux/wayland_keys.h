#pragma once
// Which watched virtual-key code a key of a Wayland keyboard stands for, as the X11 adapter
// decides it: by the keysyms the current keymap gives the key, else by its place on the board.
#include <cstdint>
#include <span>

namespace lidward {

// `evdev` is the key's code from the kernel (an XKB key code less 8); `keysyms` are what the
// current keymap puts on it, every layout and level, the first layout first. The first watched
// keysym wins, so letters are the layout's own wherever it has Latin ones; a key with none (a
// Cyrillic-only letter) is read by its place, as on a US board. 0: none of the watched keys.
uint8_t watched_vk_of_key(uint32_t evdev, std::span<const uint32_t> keysyms);

}  // namespace lidward
