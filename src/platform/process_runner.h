#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lidward {

struct RunResult {
  bool started = false;
  std::string start_error;  // the platform's text when not started
  int exit_code = -1;
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
  bool timed_out = false;
};

// What a runner appends to err when it kills a child at its limit: "timed out after 20 s" (or
// "0.25 s" for the short limits tests use), on a line of its own.
void append_timeout_reason(std::string& err, std::chrono::milliseconds limit);

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs `program` (a bare name is searched on PATH) with each argument as one argv entry, no
  // shell, standard input empty, both output pipes read to their end. With a limit, a child still
  // running then is killed with its process group: timed_out is set, the exit code is non-zero and
  // "timed out after N s" is appended to err.
  virtual RunResult run(const std::string& program, const std::vector<std::string>& args,
                        std::optional<std::chrono::milliseconds> limit) = 0;
};

}  // namespace lidward
