#pragma once
// A private Xvfb for one test or benchmark: a free display number (socket and lock file both absent), retried
// when another test wins the race; ended by its PID.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lidward::testing {

class XvfbServer {
 public:
  // extra: further Xvfb options, e.g. {"-extension", "MIT-SHM"}.
  explicit XvfbServer(const std::string& geometry, std::vector<std::string> extra = {}) {
    std::random_device rd;
    for (int attempt = 0; attempt < 20 && pid_ <= 0; ++attempt) {
      const int n = 200 + static_cast<int>(rd() % 5000);
      const std::string num = std::to_string(n);
      if (std::filesystem::exists("/tmp/.X11-unix/X" + num) ||
          std::filesystem::exists("/tmp/.X" + num + "-lock")) {
        continue;
      }
      std::vector<std::string> args = {"Xvfb", ":" + num, "-screen", "0", geometry, "-noreset",
                                       "-nolisten", "tcp"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
      pid_t pid = -1;
      const int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) return;
      const std::string name = ":" + num;
      bool reaped = false;
      for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          reaped = true;
          break;
        }  // lost the race: try another number
        if (Display* d = XOpenDisplay(name.c_str())) {
          XCloseDisplay(d);
          pid_ = pid;
          display_ = name;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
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
