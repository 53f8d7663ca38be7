#pragma once
// A private Xvfb for one test or benchmark, on a display number the server chose itself; ended
// by its PID.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace lidward::testing {

class XvfbServer {
 public:
  // extra: further Xvfb options, e.g. {"-extension", "MIT-SHM"}.
  explicit XvfbServer(const std::string& geometry, std::vector<std::string> extra = {}) {
    // The server picks a free number and writes it once it listens: a number chosen here could
    // be won by another test's server between the check and the start.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    constexpr int kChildFd = 3;
    std::vector<std::string> args = {"Xvfb", "-screen", "0", geometry, "-noreset", "-nolisten",
                                     "tcp", "-displayfd", std::to_string(kChildFd)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // dup2 onto another number leaves the copy open across exec.
    int source = fds[1];
    if (source == kChildFd) source = fcntl(fds[1], F_DUPFD_CLOEXEC, kChildFd + 1);
    posix_spawn_file_actions_adddup2(&fa, source, kChildFd);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (source != fds[1]) close(source);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    char buf[16];
    for (;;) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    pid_ = pid;
    display_ = ":" + number;
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace lidward::testing
