#pragma once
// What the guard is started with besides the ports: the few behaviours a test replaces, each
// with the production default. Handed from run() to every arming; each monitor keeps a copy, so
// two guards in one process never meet.
#include <functional>

#include "alarm/scripts.h"
#include "guard/trace.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace lidward::guard {

// How a monitor raises the alarm.
using AlarmHook = std::function<void(const shell::AppHandle&, const Platform&)>;

struct Options {
  AlarmHook alarm;       // empty: trigger_alarm with `scripts`
  TraceSink trace;       // empty: standard error
  ScriptLimits scripts;  // the alarm's scripts
};

}  // namespace lidward::guard
