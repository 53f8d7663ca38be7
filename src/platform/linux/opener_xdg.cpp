#include "platform/linux/opener_xdg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace lidward {

Result<void> XdgOpener::open(const std::string& target) {
  // A leading "-" would be read as one of the opener's own options; as a path it means the same
  // file relative to here.
  const std::string arg = target.starts_with("-") ? "./" + target : target;
  std::vector<char*> argv{const_cast<char*>(program_.c_str()), const_cast<char*>(arg.c_str()),
                          nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing to read; and whatever the opener prints must not mix into our standard output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return fail(program_ + ": " + std::error_code(rc, std::generic_category()).message());

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return fail(program_ + ": " + std::error_code(errno, std::generic_category()).message());
  }
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == 0) return success();
    // xdg-open's documented exit codes.
    const char* why = code == 1   ? "error in command line syntax"
                      : code == 2 ? "one of the files passed on the command line did not exist"
                      : code == 3 ? "a required tool could not be found"
                      : code == 4 ? "the action failed"
                                  : "failed";
    return fail(program_ + " could not open " + target + ": " + why + " (exit code " +
                std::to_string(code) + ")");
  }
  if (WIFSIGNALED(status)) {
    return fail(program_ + " was ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return fail(program_ + " failed");
}

}  // namespace lidward
