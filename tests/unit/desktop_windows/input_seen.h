#pragma once
// What a Windows input probe's samples saw over a while, added up.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "desktop.h"
#include "platform/windows/win_adapters.h"

namespace desktop {

// What samples saw, added up: how often each watched key went down, and the rest.
struct Seen {
  std::array<int, 256> presses{};
  int total_presses = 0;
  bool other_key = false;
  bool button = false;
  uint64_t motion = 0;
  lidward::KeySnapshot last_keys;

  void add(const lidward::InputSample& s) {
    for (size_t c = 0; c < 256; ++c) {
      if (s.pressed[c]) {
        ++presses[c];
        ++total_presses;
      }
    }
    other_key = other_key || s.other_key;
    button = button || s.button;
    motion += s.motion;
    last_keys = s.keys;
  }
};

// Samples every 10 ms until `done` holds (or two seconds pass), then a little longer, so that
// what would come twice comes too. Input reaches Wine's windows through the X server, so it
// shows some milliseconds after xdotool has sent it.
inline Seen sample_until(lidward::win::WinInputProbe& probe,
                         const std::function<bool(const Seen&)>& done) {
  Seen seen;
  const auto sample = [&] {
    seen.add(probe.sample(lidward::vk::kWatched));
    return false;
  };
  wait_for(
      [&] {
        sample();
        return done(seen);
      },
      std::chrono::seconds(2));
  wait_for(sample, std::chrono::milliseconds(150));
  return seen;
}

}  // namespace desktop
