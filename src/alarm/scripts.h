#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "platform/process_runner.h"

namespace lidward {

class Outbox;

// The interpreter to run the scripts with: the first of the profile's candidates at which
// anything exists (nothing is executed to test it), else the bare fallback name. Not cached.
std::string find_python();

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
