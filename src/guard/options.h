#pragma once
// What the guard is started with besides the ports: the few behaviours a test replaces, each
// with the production default. Handed from run() to every arming; each monitor keeps a copy, so
// two guards in one process never meet.
#include <chrono>
#include <cstdint>
#include <functional>

#include "alarm/alarm.h"
#include "alarm/scripts.h"
#include "guard/trace.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward::guard {

// What a monitor hands an alarm it raises, besides the ports: the alarm runs on a thread of its
// own, enrolled with the guard's clock (so a test's alarm may take virtual time), while the
// monitor goes on watching and holding.
struct AlarmRun {
  ClockTicket& ticket;
  const LockHandOver& hand_over;
  uint32_t trace_id;
  const AlarmCause& cause;
};

// How a monitor raises the alarm.
using AlarmHook = std::function<void(const shell::AppHandle&, const Platform&, AlarmRun&)>;

struct Options {
  AlarmHook alarm;       // empty: trigger_alarm with `scripts`
  TraceSink trace;       // empty: standard error at debug level
  ScriptLimits scripts;  // the alarm's scripts
  // How long the page's disarm dialog waits before it says a password was wrong.
  std::chrono::milliseconds wrong_password_pause{1000};
};

}  // namespace lidward::guard
