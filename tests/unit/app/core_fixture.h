#pragma once
// The core as the page meets it: a headless application with the real command handler, fake
// ports and a private app data folder per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/run.h"
#include "app/state.h"
#include "guard/armed.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_secrets.h"
#include "settings/config.h"
#include "shell/headless/headless.h"

namespace lidward::coretest {

namespace fs = std::filesystem;

inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// A fresh folder under the system's temporary folder; every variable that locates user files
// points into it for the test's lifetime.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("lidward-core-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(root_);
    for (const char* name : {"APPDATA", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    set_env("APPDATA", utf8(root_ / "appdata"));
    set_env("HOME", utf8(root_ / "home"));
    set_env("XDG_CONFIG_HOME", utf8(root_ / "home" / ".config"));
    set_env("XDG_DATA_HOME", utf8(root_ / "home" / ".local" / "share"));
    ARMED.store(false);

    opener_ = std::make_unique<FakeOpener>([this](const Json& e) {
      std::lock_guard lock(mu_);
      effects_.push_back(e);
    });
    platform_.opener = opener_.get();
    platform_.secrets = &secrets_;
    start(GuardConfig::defaults());
  }

  void TearDown() override {
    ARMED.store(false);
    app_.reset();
    for (const auto& [name, value] : saved_) set_env(name, value);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A new application whose AppState holds `config`.
  void start(GuardConfig config) {
    shell::Application a;
    a.context = app_context();
    a.states->manage(std::make_shared<SharedAppState>(AppState{std::move(config)}));
    const Platform platform = platform_;
    a.handler = [platform](const shell::Invocation& inv) { return handle_command(inv, platform); };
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

  fs::path app_dir() const { return root_ / "appdata" / "lidward"; }
  std::string log_text() const { return slurp(app_dir() / "debug.log"); }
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

  fs::path root_;
  Platform platform_;
  FakeSecretStore secrets_;
  std::unique_ptr<FakeOpener> opener_;
  std::shared_ptr<shell::headless::HeadlessApp> app_;
  std::mutex mu_;
  std::vector<Json> effects_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace lidward::coretest
