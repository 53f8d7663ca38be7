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

// A runner's limit as a point in steady time, counted from construction: the one clock every
// wait of a run is measured against.
class RunDeadline {
 public:
  explicit RunDeadline(std::optional<std::chrono::milliseconds> limit);
  // Time left, rounded up to whole milliseconds and never negative; nothing without a limit.
  std::optional<std::chrono::milliseconds> left() const;

 private:
  std::optional<std::chrono::steady_clock::time_point> at_;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs `program` (a bare name is searched on PATH) with each argument as one argv entry, no
  // shell, standard input empty, both output pipes read to their end. The limit covers the
  // child's end and the pipes' end alike (something the child started may hold them): when it
  // passes, the child is killed with everything it started, timed_out is set, the exit code is
  // non-zero and "timed out after N s" is appended to err.
  virtual RunResult run(const std::string& program, const std::vector<std::string>& args,
                        std::optional<std::chrono::milliseconds> limit) = 0;
};

}  // namespace lidward
