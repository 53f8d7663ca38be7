#pragma once
#include "platform/process_runner.h"

namespace lidward {

// posix_spawn without a shell: every argument one argv entry, standard input /dev/null, both
// output pipes drained together, the child in a process group of its own so a time limit can
// end everything it started.
class PosixProcessRunner final : public ProcessRunner {
 public:
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::chrono::milliseconds> limit) override;
};

}  // namespace lidward
