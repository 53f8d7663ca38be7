#include "platform/linux/watchdog_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "support/log.h"
#include "support/os_error.h"

extern char** environ;

namespace lidward {

namespace {

constexpr char kBeat = 'b';
constexpr char kQuiet = 'q';
// The watchdog finds its end here, whatever number it had in the guard.
constexpr int kChildFd = 3;

class LinuxGuardWatch final : public GuardWatch {
 public:
  explicit LinuxGuardWatch(int fd) : fd_(fd) {}
  LinuxGuardWatch(const LinuxGuardWatch&) = delete;
  LinuxGuardWatch& operator=(const LinuxGuardWatch&) = delete;
  ~LinuxGuardWatch() override {
    send_byte(kQuiet);
    ::close(fd_);
  }

  bool beat() override {
    if (send_byte(kBeat)) return true;
    // A full buffer is a watchdog that has not read yet, not one that has gone.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }

  void stand_down() override { send_byte(kQuiet); }

 private:
  // Never blocks, and a watchdog that has gone raises no SIGPIPE here.
  bool send_byte(char byte) const {
    return ::send(fd_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  }
  int fd_;
};

}  // namespace

Result<std::unique_ptr<GuardWatch>> start_linux_watch(const std::string& program,
                                                     const std::vector<std::string>& args) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return fail(last_os_error_text());
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy alone: no other descriptor of ours goes along.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own: what ends the guard's group (a terminal's Ctrl-C) leaves the watchdog.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETPGROUP |
                                                     POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF));
  std::vector<std::string> full = args;
  full.push_back(std::to_string(kChildFd));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail(errno_text(rc));
  }
  // Reaped whenever it ends; it outlives the watch object when it locks after our death.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: a zombie once it ends, a process slot and no more.
  }
  auto watch = std::make_unique<LinuxGuardWatch>(fds[0]);
  (void)watch->beat();
  return std::unique_ptr<GuardWatch>(std::move(watch));
}

int run_watchdog(int fd, const std::function<Result<void>()>& lock) {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(kWatchBeatLimitMs);
  auto last_beat = Clock::now();
  const auto lock_because = [&](const std::string& why) {
    debug_log("watchdog: " + why + " while armed; locking the session");
    const Result<void> locked = lock();
    debug_log(locked ? std::string("watchdog: session locked")
                     : "watchdog: session lock failed: " + locked.error());
    return locked ? 0 : 1;
  };
  for (;;) {
    const auto now = Clock::now();
    if (now >= last_beat + limit) {
      return lock_because("the guard has not beaten for " + std::to_string(kWatchBeatLimitMs) +
                          " ms");
    }
    // Rounded up: a wait cut to whole milliseconds would wake just before the limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_beat + limit - now);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return lock_because("the watch failed (" + last_os_error_text() + ")");
    }
    if (ready == 0) continue;  // the limit is looked at above
    char buf[256];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return lock_because("the guard has gone");
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == kQuiet) return 0;
      if (buf[i] == kBeat) last_beat = Clock::now();
    }
  }
}

}  // namespace lidward
