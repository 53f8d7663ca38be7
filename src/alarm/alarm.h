#pragma once
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward {

// The alarm sequence: photo, "guard-triggered", e-mail and beep threads, lock. Absorbs every
// failure; runs on the calling (monitor) thread.
void trigger_alarm(const shell::AppHandle& app, const Platform& platform);

}  // namespace lidward
