#pragma once
#include <cstdint>

#include "alarm/scripts.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward {

// The alarm sequence: photo, "guard-triggered", e-mail and beep threads, lock. The lock comes
// 500 ms after the photo step, or 3 s after the intrusion while the photo step still runs. After
// "guard-triggered" each step's outcome follows as "guard-alarm-step" once it is known; an e-mail
// that cannot be sent goes into the outbox of `limits`. Runs on the calling (monitor) thread and
// absorbs every failure: a step that fails is skipped, and anything thrown ends the sequence with
// a log line. `trace_id` names the alarm in the latency trace (0: a new id when tracing).
void trigger_alarm(const shell::AppHandle& app, const Platform& platform,
                   const ScriptLimits& limits = {}, uint32_t trace_id = 0);

}  // namespace lidward
