#pragma once
#include "settings/config.h"
#include "support/guarded.h"

namespace lidward {

struct AppState {
  GuardConfig config;
};

using SharedAppState = Guarded<AppState>;

// The settings as they stand, for a monitor to keep.
inline Result<GuardConfig> settings_snapshot(SharedAppState& state) {
  auto lock = state.lock();
  if (!lock) return fail(lock.error());
  return (*lock)->config;
}

}  // namespace lidward
