/*
 * Starts a throwaway compositor and its input helper as child processes, and gives a test the
 * display name to connect to and a way to type. The constructor works in stages, and a failed
 * stage returns early with display() empty, so callers check that before use. Commands then go
 * over a pair of pipes in lockstep, one line out and one reply back. The destructor ends both
 * children and removes their folder.
 */
#pragma once
// A private headless sway for one test, on a runtime folder of its own, with the keyboard and
// pointer of lidward_test_virtual_input (sway has none headless). sway refuses to run as root:
// there it runs as nobody. Everything started here is ended by its PID.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lidward::testing {

class HeadlessSway {
 public:
  // `helper`: the virtual input program's path.
  explicit HeadlessSway(const std::string& helper) {
    char dir[] = "/tmp/lidward_sway_XXXXXX";
    if (!mkdtemp(dir)) return;
    root_ = dir;
    runtime_ = root_ / "runtime";
    std::filesystem::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    const auto config = root_ / "sway.conf";
    // The temporary stream closes at the end of this statement, so the config is on disk before
    // sway starts.
    std::ofstream(config) << "output HEADLESS-1 resolution 1280x720\n";
    std::vector<std::string> args = {"sway", "-c", config.string()};
    if (::geteuid() == 0) {
      // mkdtemp makes the root folder 0700: nobody must own the runtime folder and be able to pass
      // through its parent to reach it and the config.
      if (::chown(runtime_.c_str(), 65534, 65534) != 0) return;
      ::chmod(root_.c_str(), 0755);
      ::chmod(config.c_str(), 0644);
      // setpriv replaces itself with sway, so the PID from spawn is still the one to signal.
      args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root_.string(),
                                    "XDG_RUNTIME_DIR=" + runtime_.string(),
                                    "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                    "WLR_RENDERER=pixman"};
    sway_ = spawn(args, env, -1, -1);
    if (sway_ < 0) return;
    // Up to 200 waits of 25 ms, about 5 seconds, for the socket to appear.
    for (int i = 0; i < 200 && display_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (::waitpid(sway_, nullptr, WNOHANG) == sway_) {
        // Already reaped here: the destructor must not signal a PID that may since belong to
        // another process.
        sway_ = -1;
        return;
      }
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(runtime_, ec)) {
        const std::string name = e.path().filename().string();
        // The socket "wayland-1" has a "wayland-1.lock" beside it, which is no display.
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) display_ = name;
      }
    }
    if (display_.empty()) return;
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the helper; otherwise it would hold its
    // own input open and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    helper_ = spawn({helper}, {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=" + display_},
                    in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    to_helper_ = in[1];
    from_helper_ = out[0];
    if (helper_ < 0 || read_line() != "ready") display_.clear();
  }

  ~HeadlessSway() {
    if (to_helper_ >= 0) ::close(to_helper_);
    if (from_helper_ >= 0) ::close(from_helper_);
    // The helper goes before the compositor it is connected to, and both are reaped before their
    // folder is removed.
    for (pid_t pid : {helper_, sway_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (!root_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // Empty when sway or its input did not start.
  const std::string& display() const { return display_; }
  std::string runtime_dir() const { return runtime_.string(); }

  // One command of the virtual input ("key 30 1"); true once the compositor has it.
  bool send(const std::string& line) {
    // `line` must hold no newline: each line gets its own reply, and a second one would be taken
    // for the next command's.
    const std::string text = line + "\n";
    if (::write(to_helper_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return false;
    }
    return read_line() == "ok";
  }

 private:
  // `env` is the child's whole environment. A negative `in` leaves standard input inherited, a
  // negative `out` discards the output. Returns -1 on failure.
  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     int in, int out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&fa, out, 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }

  std::string read_line() {
    std::string line;
    // Reading single bytes takes nothing past the newline, so no buffer is needed between calls.
    // End of file yields what came so far, possibly nothing.
    char c = 0;
    while (::read(from_helper_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  std::filesystem::path root_;
  std::filesystem::path runtime_;
  std::string display_;
  pid_t sway_ = -1;
  pid_t helper_ = -1;
  int to_helper_ = -1;
  int from_helper_ = -1;
};

}  // namespace lidward::testing
