#pragma once
#include "platform/process_runner.h"
#include "support/result.h"

namespace lidward {

// A child without a shell: every argument one argv entry, standard input /dev/null, both output
// pipes drained together. So that a time limit can end everything the child started, the child
// gets a process group of its own and a random LIDWARD_RUN_TOKEN in its environment; at the limit
// the group, every descendant of the child and every process carrying the token (one that called
// setsid, or was orphaned by a double fork) is killed. The child dies with the thread that waits
// for it, so with this process however it ends (PR_SET_PDEATHSIG).
class PosixProcessRunner final : public ProcessRunner {
 public:
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::chrono::milliseconds> limit) override;
};

// The other Linux adapters start their programs through these, so every child starts the same
// way (no shell, PATH search for a bare name, default signal handling, a group of its own) and
// meets the same limit.
namespace posix {

// As PosixProcessRunner::run, but both output streams go to /dev/null and only the child itself
// is waited for: a helper that it leaves running (a screen locker, say) does not hold the call.
RunResult run_without_output(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit);

// Starts the program and returns as soon as it runs, or with the reason it could not start
// ("No such file or directory", "Permission denied"). Its standard output goes to our standard
// error; nobody waits for it: it is reaped in the background whenever it ends.
Result<void> launch(const std::string& program, const std::vector<std::string>& args);

}  // namespace posix

}  // namespace lidward
