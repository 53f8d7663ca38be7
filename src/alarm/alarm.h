#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "alarm/scripts.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward {

// How the alarm lets the locker have the keyboard and the pointer a guard holds: `release` just
// before the lock, `done` right after it, told whether the lock answered, so that the guard takes
// them back at once when it did not. Empty: the alarm lets go through the application handle and
// nothing takes them back.
struct LockHandOver {
  std::function<void()> release;
  std::function<void(bool locked)> done;
};

// Why the monitor raised an alarm, where the alarm acts on it.
struct AlarmCause {
  // What fired, for the alarm screen ("guard-alarm-step" {"step": "trigger"}); empty: no line.
  std::string trigger;
  // The machine is about to suspend and waits: the screen alone (no webcam), the lock and the
  // event, the e-mail straight into the outbox for after the resume; then `secured`.
  bool before_sleep = false;
  // Called once the lock and the event are out (at the latest when the sequence ends, however).
  std::function<void()> secured;
};

// The alarm sequence: the screen captured into memory, the session locked (at once: the photo
// need not wait for it), then the photo (webcam, else that screenshot), "guard-triggered", e-mail
// and beep threads. The lock comes right after the capture, or 3 s after the intrusion at the
// latest while a capture hangs. After "guard-triggered" each step's outcome follows as
// "guard-alarm-step" once it is known; an e-mail that cannot be sent goes into the outbox of
// `limits`. Runs on the calling thread and absorbs every failure: a step that fails is skipped,
// and anything thrown ends the sequence with a log line. `trace_id` names the alarm in the
// latency trace (0: a new id when tracing).
void trigger_alarm(const shell::AppHandle& app, const Platform& platform,
                   const ScriptLimits& limits = {}, uint32_t trace_id = 0,
                   const LockHandOver& hand_over = {}, const AlarmCause& cause = {});

}  // namespace lidward
