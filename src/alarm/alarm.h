#pragma once
#include "alarm/scripts.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward {

// The alarm sequence: photo, "guard-triggered", e-mail and beep threads, lock. Runs on the calling
// (monitor) thread and absorbs every failure: a step that fails is skipped, and anything thrown
// ends the sequence with a log line.
void trigger_alarm(const shell::AppHandle& app, const Platform& platform,
                   const ScriptLimits& limits = {});

}  // namespace lidward
