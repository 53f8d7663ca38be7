#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace lidward {

// The interpreter to run the scripts with: the first of the profile's candidates at which
// anything exists (nothing is executed to test it), else the bare fallback name. Not cached.
std::string find_python();

// Runs the interpreter with the arguments (the script path first), waits for the end or the limit.
RunResult run_script(ProcessRunner& runner, const std::string& interpreter,
                     const std::vector<std::string>& args,
                     std::optional<std::chrono::milliseconds> limit);

// A script's standard error as the log shows it: UTF-8 with U+FFFD for invalid bytes, trimmed.
std::string script_error_text(const RunResult& r);

// How long a script may run before it is killed with its process group. A camera driver that
// never returns must not hold the alarm for ever.
struct ScriptLimits {
  std::chrono::milliseconds webcam{20'000};
  std::chrono::milliseconds email{120'000};
};
ScriptLimits script_limits();
// Tests shorten the limits; any thread.
void set_script_limits(const ScriptLimits& limits);

}  // namespace lidward
