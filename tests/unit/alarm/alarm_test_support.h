#pragma once
// Shared helpers of the alarm tests: a private app data folder, a scripted process runner, a
// recording application handle.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/temp_home.h"
#include "platform/process_runner.h"
#include "shell/shell.h"

namespace lidward::testing {

namespace fs = std::filesystem;

using test::TempHome;

// Records every call and answers with the scripted function.
class ScriptedRunner final : public ProcessRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> limit;
  };
  std::function<RunResult(const Call&)> answer = [](const Call&) {
    RunResult r;
    r.started = true;
    r.exit_code = 0;
    return r;
  };
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::optional<std::chrono::milliseconds> limit) override {
    Call c{program, args, limit};
    {
      std::lock_guard lock(mu);
      calls.push_back(c);
    }
    return answer(c);
  }
  std::vector<Call> calls_copy() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<Call> calls;
};

inline RunResult exited(int code, std::string err = {}) {
  RunResult r;
  r.started = true;
  r.exit_code = code;
  r.err = std::move(err);
  return r;
}

inline RunResult not_started(std::string text) {
  RunResult r;
  r.start_error = std::move(text);
  return r;
}

// An application handle that keeps what was emitted.
class RecordingApp final : public shell::App {
 public:
  struct Emitted {
    std::string event;
    Json payload;
  };
  bool emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    emitted_.push_back({std::string(event), payload});
    return true;
  }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  Result<void> create_tray(shell::TrayConfig) override { return fail("no tray here"); }
  [[noreturn]] void exit(int) override { std::abort(); }
  shell::StateRegistry& state() override { return states_; }
  Result<void> hold_keyboard(bool hold) override {
    if (on_keyboard) on_keyboard(hold);
    return success();
  }
  Result<void> hold_pointer(bool hold) override {
    if (on_pointer) on_pointer(hold);
    return success();
  }
  void yield_to_locker() override {
    if (on_yield) on_yield();
  }
  Result<void> set_tray_state(const shell::TrayState&) override { return success(); }
  Result<void> notify(std::string_view, std::string_view) override { return success(); }
  bool tray_available() override { return true; }
  std::function<void(bool hold)> on_keyboard;  // set before the code under test runs
  std::function<void(bool hold)> on_pointer;
  std::function<void()> on_yield;
  std::vector<Emitted> emitted() {
    std::lock_guard lock(mu_);
    return emitted_;
  }

 private:
  std::mutex mu_;
  std::vector<Emitted> emitted_;
  shell::StateRegistry states_;
};

// Waits (up to a few seconds) until pred holds; threads the code under test started finish
// on their own time.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds within = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace lidward::testing
