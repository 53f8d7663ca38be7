#pragma once
// A guard on fakes: a private app data folder, scripted input, virtual time, a headless
// application that records events and window operations, and a trace and alarm recorder that
// stamps every line with the poll it came from.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/state.h"
#include "harness/temp_home.h"
#include "guard/armed.h"
#include "guard/arming.h"
#include "guard/monitor.h"
#include "guard/options.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_power.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_secrets.h"
#include "platform/fake/fake_workstation.h"
#include "platform/fake/inert_ports.h"
#include "platform/fake/virtual_clock.h"
#include "platform/keys.h"
#include "settings/store.h"
#include "shell/headless/headless.h"

namespace lidward::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GuardHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    set_disarmed();  // also forgets the wrong tries of an earlier test, on its own clock
    screen.set_uniform(4, 2, 10, 20, 30);
    shell::Application application;
    shell::headless::Sinks sinks;
    sinks.event = [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mu);
      events.push_back(Json{{"event", name}, {"payload", payload}});
    };
    sinks.effect = [this](const Json& e) {
      std::lock_guard lock(mu);
      if (e.at("effect") == "window") window_ops.push_back(e.at("op").get<std::string>());
    };
    app = std::make_shared<shell::headless::HeadlessApp>(std::move(application), sinks);
    app->create_main_window();
    options.trace = [this](std::string_view line) {
      std::lock_guard lock(mu);
      std::string text(line);
      EXPECT_EQ(text.rfind("[Corvix] ", 0), 0u) << text;
      lines.push_back(std::to_string(poll.load()) + " " + text.substr(9));
    };
    options.alarm = [this](const shell::AppHandle&, const Platform&, guard::AlarmRun& run) {
      {
        std::lock_guard lock(mu);
        lines.push_back(std::to_string(poll.load()) + " <alarm>");
      }
      ++alarms;
      if (during_alarm) during_alarm(run);
    };
  }

  void TearDown() override {
    // Every monitor, and the arming's watch, must end before the fakes go away.
    set_disarmed();
    EXPECT_TRUE(clock.advance(10s));
    EXPECT_EQ(clock.enrolled(), 0u);
  }

  void set_config(const GuardConfig& c) {
    auto l = state.lock();
    ASSERT_TRUE(l.ok());
    (*l)->config = c;
  }
  void store_config(const GuardConfig& c) {
    fs::create_directories(home.app_dir());
    ASSERT_TRUE(write_guard_config(c, secrets).ok());
  }

  // As the app arms: a snapshot of the settings, then arm_guard.
  Result<void> arm_from_state() {
    Result<GuardConfig> settings = settings_snapshot(state);
    if (!settings) return fail(settings.error());
    return arm_guard(app, *settings, platform, options);
  }
  void arm() {
    Result<void> r = arm_from_state();
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // From arming to the first poll (which runs at the end of the grace period).
  void to_first_poll() {
    poll = 1;
    ASSERT_TRUE(clock.advance(3s));
  }
  void next_poll() {
    ++poll;
    ASSERT_TRUE(clock.advance(50ms));
  }

  std::vector<std::string> trace() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::vector<Json> events_named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e["event"] == name) out.push_back(e["payload"]);
    }
    return out;
  }
  shell::headless::WindowState window() { return app->main_window()->state(); }

  test::TempHome home;
  FakeInput input;
  FakeScreen screen;
  FakeSecretStore secrets;
  VirtualClock clock;
  FakeWorkstation station{nullptr};
  FakePowerWatch power;
  InertPorts inert;
  const Platform platform = inert.complete({.input = &input,
                                            .screen = &screen,
                                            .workstation = &station,
                                            .secrets = &secrets,
                                            .clock = &clock,
                                            .power = &power});
  // The trace and alarm recorders (set up in SetUp), handed to every arming.
  guard::Options options;
  SharedAppState state{AppState{GuardConfig::defaults()}};
  std::shared_ptr<shell::headless::HeadlessApp> app;

  std::mutex mu;
  std::vector<Json> events;
  std::vector<std::string> window_ops;
  std::vector<std::string> lines;
  std::atomic<int> poll{0};
  std::atomic<int> alarms{0};
  // Runs on the alarm's own thread, which may sleep on the clock through `run.ticket`.
  std::function<void(guard::AlarmRun& run)> during_alarm;
};

}  // namespace lidward::testing
