#pragma once
// The core as the page meets it: a headless application with the real command handler, fake
// ports and a private app data folder per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "harness/temp_home.h"
#include "app/commands.h"
#include "app/run.h"
#include "app/state.h"
#include "guard/armed.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_secrets.h"
#include "platform/fake/inert_ports.h"
#include "platform/fake/virtual_clock.h"
#include "settings/config.h"
#include "shell/headless/headless.h"

namespace lidward::coretest {

namespace fs = std::filesystem;

using test::read_bytes;
using test::set_env;
using test::utf8;
using test::write_bytes;

// A fresh home (test::TempHome): every variable that locates user files points into it for
// the test's lifetime.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<test::TempHome>();
    root_ = home_->root();
    set_disarmed();

    opener_ = std::make_unique<FakeOpener>([this](const Json& e) {
      std::lock_guard lock(mu_);
      effects_.push_back(e);
    });
    platform_.opener = opener_.get();
    platform_.secrets = &secrets_;
    platform_.clock = &time_;
    // A test of the pause itself sets it back (and starts anew).
    options_.wrong_password_pause = std::chrono::milliseconds(0);
    start(GuardConfig::defaults());
  }

  void TearDown() override {
    set_disarmed();
    app_.reset();
    home_.reset();
  }

  // A new application whose AppState holds `config`, on complete_platform().
  void start(GuardConfig config) {
    shell::Application a;
    a.context = app_context();
    a.states->manage(std::make_shared<SharedAppState>(AppState{std::move(config)}));
    const Platform platform = complete_platform();
    a.handler = [platform, options = options_](const shell::Invocation& inv) {
      return handle_command(inv, platform, options);
    };
    shell::headless::Sinks sinks;
    sinks.event = [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(name), payload);
    };
    sinks.effect = [this](const Json& e) {
      std::lock_guard lock(mu_);
      effects_.push_back(e);
    };
    app_ = std::make_shared<shell::headless::HeadlessApp>(std::move(a), sinks);
    app_->create_main_window();
  }

  // platform_, the missing ports inert.
  Platform complete_platform() { return inert_.complete(platform_); }

  shell::InvokeOutcome invoke(std::string_view name, const Json& args = Json::object()) {
    return app_->invoke(name, args);
  }

  SharedAppState& state() { return app_->state().get<SharedAppState>(); }
  GuardConfig state_config() {
    auto lock = state().lock();
    EXPECT_TRUE(lock.ok());
    return lock ? lock.value()->config : GuardConfig{};
  }
  void poison() {
    try {
      auto lock = state().lock();
      ASSERT_TRUE(lock.ok());
      throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state().poisoned());
  }

  fs::path app_dir() const { return home_->app_dir(); }
  std::string log_text() const { return home_->log(); }
  // The log's messages without the "[HH:MM:SS] " prefix.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    const std::string text = log_text();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      out.push_back(line.size() >= 11 ? line.substr(11) : line);
      pos = end + 1;
    }
    return out;
  }
  std::vector<Json> effects() {
    std::lock_guard lock(mu_);
    return effects_;
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  std::unique_ptr<test::TempHome> home_;
  fs::path root_;
  PlatformParts platform_;
  // Handed to the handler by start().
  guard::Options options_;
  InertPorts inert_;
  FakeSecretStore secrets_;
  // No monitor runs here; the disarm's wait after a wrong password is measured on it.
  VirtualClock time_;
  std::unique_ptr<FakeOpener> opener_;
  std::shared_ptr<shell::headless::HeadlessApp> app_;
  std::mutex mu_;
  std::vector<Json> effects_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace lidward::coretest
