#pragma once
// What the guard is started with besides the ports: the few behaviours a test replaces, each
// with the production default. Handed from run() to every arming; each monitor keeps a copy, so
// two guards in one process never meet.
#include <chrono>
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
  TraceSink trace;       // empty: standard error at debug level
  ScriptLimits scripts;  // the alarm's scripts
  // How long the page's disarm dialog waits before it says a password was wrong.
  std::chrono::milliseconds wrong_password_pause{1000};
};

}  // namespace lidward::guard
