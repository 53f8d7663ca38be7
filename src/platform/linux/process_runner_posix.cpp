#include "platform/linux/process_runner_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "support/os_error.h"

extern char** environ;

namespace lidward {

namespace {

using std::chrono::milliseconds;

// Without a pidfd (kernels before 5.3) the end of a child is looked for this often.
constexpr int kExitCheckMs = 10;

// A descriptor that turns readable once the child has ended, or -1. Through syscall(): glibc
// 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }  // -1 once closed, which poll() skips
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Where a child's standard output and standard error go.
enum class Output { capture, discard, our_stderr };

struct Child {
  pid_t pid = -1;
  Fd out, err;       // the read ends, when captured
  std::string mark;  // "LIDWARD_RUN_TOKEN=<random>", in the environment of all it starts
};

constexpr std::string_view kTokenName = "LIDWARD_RUN_TOKEN=";

std::string new_mark() {
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  std::string mark(kTokenName);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    mark += kHex[b >> 4];
    mark += kHex[b & 15];
  }
  return mark;
}

// Ours, with a fresh mark in place of any we inherited: a run that ends at its limit finds by it
// what left the child's group and its family tree (setsid, double forks).
std::vector<char*> marked_environment(const std::string& mark) {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).substr(0, kTokenName.size()) != kTokenName) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(mark.c_str()));
  env.push_back(nullptr);
  return env;
}

// Where an exec of `program` may find it: itself when it names a path, else each folder of
// PATH (an empty entry is the current folder), as posix_spawnp looks. Worked out before the fork.
std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t end = dirs.find(':', pos);
    const std::string dir = dirs.substr(pos, end == std::string::npos ? end : end - pos);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// The child of fork_tied, up to its exec: async-signal-safe calls only.
[[noreturn]] void become_tied_child(pid_t parent, const std::vector<std::string>& candidates,
                                    char* const* argv, char* const* env, Output output,
                                    int out_write, int err_write, int report) {
  // SIGKILL once the thread that forked us ends, which it does with the process at the latest.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) {
    ::sigaction(sig, &dfl, nullptr);
  }
  const auto onto = [](int fd, int target) {
    if (fd < 0) return;
    if (fd == target) {
      ::fcntl(fd, F_SETFD, 0);  // dup2 would clear its close-on-exec, but leaves a same fd alone
    } else {
      ::dup2(fd, target);
    }
  };
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  onto(in, STDIN_FILENO);
  if (output == Output::capture) {
    onto(out_write, STDOUT_FILENO);
    onto(err_write, STDERR_FILENO);
  } else {
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    onto(null_out, STDOUT_FILENO);
    onto(null_out, STDERR_FILENO);
  }
  int failure = ENOENT;
  bool denied = false;
  for (const std::string& c : candidates) {
    ::execve(c.c_str(), argv, env);
    failure = errno;
    if (failure == EACCES) denied = true;
    if (failure != ENOENT && failure != ENOTDIR && failure != EACCES && failure != ESTALE &&
        failure != ENODEV && failure != ETIMEDOUT) {
      break;
    }
  }
  if (denied && (failure == ENOENT || failure == ENOTDIR)) failure = EACCES;
  [[maybe_unused]] const ssize_t n = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// Forks a child that runs `program` in a process group of its own and dies with the thread that
// started it; 0 once it runs, else the exec's errno (the child is reaped then).
int fork_tied(pid_t& pid, const std::string& program, std::vector<char*>& argv,
              std::vector<char*>& env, Output output, int out_write, int err_write) {
  const std::vector<std::string> candidates = exec_candidates(program);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    become_tied_child(parent, candidates, argv.data(), env.data(), output, out_write, err_write,
                      report[1]);
  }
  ::setpgid(pid, pid);  // as the child does: whichever comes first, the group is there
  ::close(report[1]);
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof failure)) return 0;  // closed by the exec: it runs
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return failure != 0 ? failure : ENOEXEC;
}

Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                    Output output) {
  Child child;
  Fd out_write, err_write;
  if (output == Output::capture) {
    // Close-on-exec everywhere, so a child started by another thread at the same moment cannot
    // inherit our write ends and keep the pipes open.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
    child.out = Fd(out_pipe[0]);
    out_write = Fd(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(last_os_error_text());
    child.err = Fd(err_pipe[0]);
    err_write = Fd(err_pipe[1]);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  switch (output) {
    case Output::capture:
      posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
      break;
    case Output::discard:
      posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case Output::our_stderr:
      // Never into our standard output: the headless driver speaks its protocol there.
      posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO);
      break;
  }
  // Own process group: the limit kills the group first, then hunts down whatever left it.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  // The child starts with default signal dispositions and an empty mask, whatever ours are.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, static_cast<short>(POSIX_SPAWN_SETPGROUP |
                                                           POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  child.mark = new_mark();
  std::vector<char*> env = marked_environment(child.mark);

  // A child we wait for ends with us: however this process goes (a SIGTERM during a webcam that
  // hangs, a SIGKILL), the child is killed along. posix_spawn cannot ask for that, so these go
  // through fork, with only async-signal-safe calls until the exec.
  if (output != Output::our_stderr) {
    const int rc = fork_tied(child.pid, program, argv, env, output, out_write.get(),
                             err_write.get());
    if (rc != 0) return fail(errno_text(rc));
    return child;
  }

  // posix_spawnp searches PATH only for a name without a slash; exec failures come back as its
  // return value (glibc waits for the exec), so a returned child is running the program.
  const int rc = ::posix_spawnp(&child.pid, program.c_str(), &setup.actions, &setup.attr,
                                argv.data(), env.data());
  if (rc != 0) return fail(errno_text(rc));
  return child;
}

struct ProcInfo {
  pid_t ppid = 0;
  pid_t pgrp = 0;
  bool dead = false;  // a zombie, or on its way out
};

// From /proc/<pid>/stat; false when the process has gone.
bool read_stat(pid_t pid, ProcInfo& info) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[1024];
  const ssize_t got = ::read(fd.get(), buf, sizeof buf - 1);
  if (got <= 0) return false;
  buf[got] = '\0';
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const char* close = std::strrchr(buf, ')');
  if (!close) return false;
  char state = 0;
  int ppid = 0, pgrp = 0;
  // The kernel writes these fields; a short read fails the count check.
  if (std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) return false;  // NOLINT(cert-err34-c)
  info.ppid = ppid;
  info.pgrp = pgrp;
  info.dead = state == 'Z' || state == 'X' || state == 'x';
  return true;
}

// Whether the process's environment holds `mark`; false when unreadable (not ours, gone).
bool carries_mark(pid_t pid, const std::string& mark) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::string env;
  char buf[1 << 14];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    env.append(buf, static_cast<size_t>(got));
    if (env.size() > (1u << 22)) break;  // an environment is never this large
  }
  const std::string entry = mark + '\0';
  return env.compare(0, entry.size(), entry) == 0 || env.find('\0' + entry) != std::string::npos;
}

struct Member {
  pid_t pid;
  ProcInfo seen;
};

// Every living process that belongs to the run: the child's group, whatever descends from the
// child, and whatever carries the run's mark wherever it has gone.
std::vector<Member> members_of_run(const Child& child) {
  std::unordered_map<pid_t, ProcInfo> all;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      ProcInfo info;
      if (read_stat(static_cast<pid_t>(pid), info)) all.emplace(static_cast<pid_t>(pid), info);
    }
    ::closedir(proc);
  }
  const pid_t self = ::getpid();
  std::vector<Member> members;
  for (const auto& [pid, info] : all) {
    if (pid == self || pid == child.pid || info.dead) continue;
    bool member = info.pgrp == child.pid;
    // Up the parent chain; bounded, since pids read at different moments may form a loop.
    pid_t up = info.ppid;
    for (int depth = 0; !member && up > 1 && depth < 4096; ++depth) {
      if (up == child.pid) member = true;
      const auto it = all.find(up);
      if (it == all.end()) break;
      up = it->second.ppid;
    }
    if (member || carries_mark(pid, child.mark)) members.push_back({pid, info});
  }
  return members;
}

// Through a pidfd where the kernel has them: the pid may pass to another process between the
// look at /proc and the kill. The pidfd, opened first and checked against what the look saw,
// cannot.
void kill_member(const Member& m, const Child& child) {
  const Fd fd(open_pidfd(m.pid));
  if (!fd) {
    if (errno == ENOSYS) ::kill(m.pid, SIGKILL);
    return;
  }
  ProcInfo now;
  if (!read_stat(m.pid, now) || now.dead) return;
  const bool same = (now.ppid == m.seen.ppid && now.pgrp == m.seen.pgrp) ||
                    carries_mark(m.pid, child.mark);
  if (same) ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
}

// At the limit: the child, its group and everything else the run started, until a look at /proc
// finds nothing of it alive. Something that forks as fast as it is killed gets a bounded chase.
void kill_run(const Child& child) {
  ::kill(child.pid, SIGKILL);
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    ::kill(-child.pid, SIGKILL);
    const std::vector<Member> members = members_of_run(child);
    if (members.empty()) return;
    for (const Member& m : members) kill_member(m, child);
    std::this_thread::sleep_for(std::chrono::milliseconds(round < 10 ? 1 : 10));
  }
}

// Whether the child has ended, without reaping it: the zombie keeps its pid, and with it the id
// of its process group, from being handed out again before the group is killed.
bool has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return true;  // reaped elsewhere: nothing left to wait for
  }
}

// The exit code, 128 + the signal that ended the child, or -1 when someone else reaped it.
int reap(pid_t pid) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return -1;  // the outcome is unknown, never a success
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The one wait, under one rule: a signal that interrupts a call only repeats it, and the limit
// counts from here for everything, the child's end and the end of both pipes alike. Done when
// the child has ended and the captured pipes are closed (a grandchild may hold them); at the
// limit everything the run started is killed.
RunResult finish(Child& child, std::optional<milliseconds> limit) {
  RunResult result;
  result.started = true;
  const RunDeadline deadline(limit);
  const Fd ended_fd(open_pidfd(child.pid));
  Fd* const pipes[2] = {&child.out, &child.err};
  std::string* const sinks[2] = {&result.out, &result.err};
  int watch_errno = 0;
  bool ended = false;
  char buf[1 << 16];
  for (;;) {
    if (!ended) ended = has_ended(child.pid);
    if (ended && !child.out && !child.err) break;
    int timeout_ms = -1;
    if (const auto left = deadline.left()) {
      if (left->count() == 0) {
        result.timed_out = true;
        break;
      }
      timeout_ms = static_cast<int>(std::min<long long>(left->count(), 1 << 30));
    }
    if (!ended && !ended_fd && (timeout_ms < 0 || timeout_ms > kExitCheckMs)) {
      timeout_ms = kExitCheckMs;
    }
    pollfd fds[3] = {{child.out.get(), POLLIN, 0},
                     {child.err.get(), POLLIN, 0},
                     {ended ? -1 : ended_fd.get(), POLLIN, 0}};
    if (::poll(fds, 3, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      watch_errno = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipes[i]->reset();
      }
    }
  }
  // A child we can no longer watch is ended like one past its limit, so the call still returns.
  const bool cut_off = result.timed_out || watch_errno != 0;
  if (cut_off) kill_run(child);
  child.out.reset();
  child.err.reset();
  result.exit_code = reap(child.pid);
  if (cut_off && result.exit_code == 0) result.exit_code = 128 + SIGKILL;
  if (result.timed_out) append_timeout_reason(result.err, *limit);
  if (watch_errno != 0) {
    if (!result.err.empty() && result.err.back() != '\n') result.err += '\n';
    result.err += "stopped watching the child: " + errno_text(watch_errno);
  }
  return result;
}

RunResult run_to_end(const std::string& program, const std::vector<std::string>& args,
                     Output output, std::optional<milliseconds> limit) {
  Result<Child> child = start(program, args, output);
  if (!child) {
    RunResult result;
    result.start_error = child.error();
    return result;
  }
  return finish(*child, limit);
}

}  // namespace

RunResult PosixProcessRunner::run(const std::string& program, const std::vector<std::string>& args,
                                  std::optional<std::chrono::milliseconds> limit) {
  return run_to_end(program, args, Output::capture, limit);
}

namespace posix {

RunResult run_without_output(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  return run_to_end(program, args, Output::discard, limit);
}

Result<void> launch(const std::string& program, const std::vector<std::string>& args) {
  Result<Child> child = start(program, args, Output::our_stderr);
  if (!child) return fail(child.error());
  const pid_t pid = child->pid;
  try {
    std::thread([pid] { static_cast<void>(reap(pid)); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie once it ends, a process slot and no more.
  }
  return success();
}

}  // namespace posix

}  // namespace lidward
