#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "support/profile.h"

namespace lidward {

class Outbox;

using profile::PythonCandidate;

// The interpreter to run the scripts with: the first of the profile's candidates whose program
// exists (nothing is executed to test it), else the bare fallback name. Not cached.
PythonCandidate find_python();

// The command line's start as the log shows it: the program and its own arguments ("py -3").
std::string python_text(const PythonCandidate& python);
// The same with where it was found ("py.exe -3 (py launcher)"), for the readiness check.
std::string python_described(const PythonCandidate& python);
// Runs a script with the interpreter: its own arguments first, then the script's.
RunResult run_python(ProcessRunner& runner, const PythonCandidate& python,
                     const std::vector<std::string>& script_args,
                     std::optional<std::chrono::milliseconds> limit);

// A script's standard error as the log shows it: UTF-8 with U+FFFD for invalid bytes, trimmed.
std::string script_error_text(const RunResult& r);

// How long a script may run before it is killed with its process group. A camera driver that
// never returns must not hold the alarm for ever. The defaults are the product's; they travel
// with the start-up options, so a test can shorten them. With them travels the outbox, where an
// alarm e-mail that could not be sent waits (none: the failure is only reported).
struct ScriptLimits {
  std::chrono::milliseconds webcam{20'000};
  std::chrono::milliseconds email{120'000};
  std::shared_ptr<Outbox> outbox;
};

}  // namespace lidward
