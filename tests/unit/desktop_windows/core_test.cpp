// The real core (run(), the setup hook, the close hook, the tray handler, arming with the real
// screen capture) on the Win32 shell with the Windows adapters.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "alarm/alarm.h"
#include "app/run.h"
#include "desktop.h"
#include "platform/fake/fake_power.h"
#include "platform/fake/virtual_clock.h"
#include "platform/windows/win_adapters.h"
#include "shell/win32/win32_backend.h"
#include "support/paths.h"

using namespace lidward;
using namespace lidward::shell;
namespace fs = std::filesystem;

namespace {

// Python on a machine without a camera: the webcam script runs and leaves no photo.
class NoCameraPython final : public ProcessRunner {
 public:
  RunResult run(const std::string&, const std::vector<std::string>&,
                std::optional<std::chrono::milliseconds>) override {
    RunResult r;
    r.started = true;
    r.exit_code = 1;
    r.err = "ERROR: Cannot open webcam\n";
    return r;
  }
};

class CoreOnWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / to_path("lidward-win32-" + std::to_string(rd()));
    fs::create_directories(root_);
    ASSERT_EQ(_wputenv_s(L"APPDATA", root_.wstring().c_str()), 0);
  }
  void TearDown() override {
    if (ui_.joinable()) stop();  // a test that failed on the way
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start() { start(processes_); }
  void start(ProcessRunner& processes) {
    // The monitor waits on the virtual clock: no alarm from a stray pointer.
    platform_.emplace(
        Platform{input_, screen_, workstation_, processes, opener_, secrets_, clock_, power_});
    win32::Options options;
    options.window_class = L"LidwardCoreTest";
    options.held_keys = [this](const win::KeyStroke& key) { input_.latch(key); };
    options.event_sink = [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(name), payload);
    };
    ui_ = std::thread([this, options] {
      win32::Win32Backend backend(options);
      backend.on_started([this](const std::shared_ptr<win32::Win32App>& a) { started_.set_value(a); });
      exit_code_ = run(backend, *platform_);
    });
    app_ = started_.get_future().get();
  }
  void stop() {
    app_->quit(0);
    ui_.join();
  }

  std::optional<Json> payload_of(const std::string& name) {
    std::lock_guard lock(mu_);
    for (const auto& e : events_) {
      if (e.first == name) return e.second;
    }
    return std::nullopt;
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.first);
    return names;
  }
  std::vector<std::string> log_lines() {
    std::ifstream f(root_ / "lidward" / "debug.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l.size() > 11 ? l.substr(11) : l);
    return lines;
  }

  void choose_tray_item(int downs) {
    HWND tray = reinterpret_cast<HWND>(app_->tray_hwnd());
    PostMessageW(tray, app_->tray_callback_message(), 1, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(desktop::wait_for([&] {
      menu = FindWindowW(L"#32768", nullptr);
      return menu && IsWindowVisible(menu);
    }));
    for (int i = 0; i < downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(desktop::wait_for([&] {
      HWND m = FindWindowW(L"#32768", nullptr);
      return !m || !IsWindowVisible(m);
    }));
  }

  fs::path root_;
  win::WinInputProbe input_;
  win::GdiScreenCapture screen_;
  win::WinWorkstation workstation_;
  win::WinProcessRunner processes_;
  NoCameraPython no_camera_;
  win::ShellOpener opener_;
  win::DpapiSecretStore secrets_;
  VirtualClock clock_;
  FakePowerWatch power_;
  std::optional<Platform> platform_;
  std::promise<std::shared_ptr<win32::Win32App>> started_;
  std::shared_ptr<win32::Win32App> app_;
  std::thread ui_;
  int exit_code_ = -1;
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(CoreOnWin32, StartsBuildsTheTrayAndInterceptsTheClose) {
  DESKTOP_REQUIRE(xdotool);
  start();
  HWND main = reinterpret_cast<HWND>(app_->main_hwnd());
  ASSERT_NE(main, nullptr);
  const std::vector<std::string> start_lines = {"Corvelle starting...", "setup: entering",
                                                "setup: tray done"};
  EXPECT_EQ(log_lines(), start_lines);

  PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);  // the title bar's X
  ASSERT_TRUE(desktop::wait_for([&] { return event_names().size() == 1; }));
  EXPECT_EQ(event_names(), std::vector<std::string>{"window_close_requested"});
  EXPECT_TRUE(IsWindowVisible(main));

  stop();
  EXPECT_EQ(exit_code_, 0);
}

// Without a password the tray's 退出 ends the process itself (the headless tests pin that); armed
// with one, it brings the hidden window up for the page's disarm dialog.
TEST_F(CoreOnWin32, QuitWhileArmedWithAPasswordAsksThePage) {
  DESKTOP_REQUIRE(xdotool);
  start();
  HWND main = reinterpret_cast<HWND>(app_->main_hwnd());
  InvokeOutcome got = app_->invoke("get_config", Json::object());
  ASSERT_TRUE(got.ok) << got.error;
  Json config = got.value;
  config.erase("passwordSet");
  config["disarmPassword"] = "pw";
  config["alarmSound"] = false;
  config["lockWindows"] = false;
  InvokeOutcome saved = app_->invoke("save_guard_config", {{"config", config}});
  ASSERT_TRUE(saved.ok) << saved.error;

  choose_tray_item(2);  // 布防
  ASSERT_TRUE(desktop::wait_for([&] { return !event_names().empty(); }));
  ASSERT_EQ(event_names(), std::vector<std::string>{"guard-armed"});
  EXPECT_FALSE(IsWindowVisible(main));

  choose_tray_item(4);  // 退出
  ASSERT_TRUE(desktop::wait_for([&] { return event_names().size() == 2; }));
  EXPECT_EQ(event_names()[1], "tray_exit_ad");
  EXPECT_TRUE(desktop::wait_for([&] { return IsWindowVisible(main) != 0; }));

  InvokeOutcome disarmed = app_->invoke("disarm_guard", {{"password", "pw"}});
  EXPECT_TRUE(disarmed.ok) << disarmed.error;
  stop();
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(CoreOnWin32, TrayArmsWithTheRealCaptureAndDisarms) {
  DESKTOP_REQUIRE(xdotool);
  start();
  HWND main = reinterpret_cast<HWND>(app_->main_hwnd());

  choose_tray_item(2);  // 布防
  ASSERT_TRUE(desktop::wait_for([&] { return !event_names().empty(); }));
  EXPECT_EQ(event_names(), std::vector<std::string>{"guard-armed"});
  EXPECT_FALSE(IsWindowVisible(main));
  const fs::path decoy = root_ / "lidward" / "decoy_screenshot.bmp";
  ASSERT_TRUE(fs::exists(decoy));
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const uintmax_t stride = (3u * static_cast<unsigned>(w) + 3u) & ~3u;
  EXPECT_EQ(fs::file_size(decoy), 54 + stride * static_cast<unsigned>(h));

  choose_tray_item(3);  // 撤防, no password stored
  ASSERT_TRUE(desktop::wait_for([&] { return event_names().size() == 2; }));
  EXPECT_EQ(event_names()[1], "guard-disarmed");
  EXPECT_TRUE(desktop::wait_for([&] { return IsWindowVisible(main) != 0; }));

  stop();
}

TEST_F(CoreOnWin32, StoredPasswordIsSealedWithDpapiAndAsksThePage) {
  DESKTOP_REQUIRE(xdotool);
  start();
  Json config = {{"autoActivate", false},
                 {"photoSaveLocal", true},
                 {"photoSavePath", from_path(root_ / "photos")},
                 {"photoSendEmail", false},
                 {"emailAddress", ""},
                 {"sensitivity", 3},
                 {"alarmSound", false},
                 {"lockWindows", true},
                 {"disarmPassword", "开门 1234"},
                 {"disarmMode", 1},
                 {"pwWindowSecs", 3}};
  InvokeOutcome saved = app_->invoke("save_guard_config", {{"config", config}});
  ASSERT_TRUE(saved.ok) << saved.error;
  std::ifstream f(root_ / "lidward" / "config.json");
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("1234"), std::string::npos) << text;
  EXPECT_NE(text.find("disarmPassword"), std::string::npos);

  // The page sees the password again, unsealed.
  InvokeOutcome got = app_->invoke("get_config", Json::object());
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value.value("disarmPassword", ""), "开门 1234");

  // 撤防 is greyed while disarmed: armed with the stored password, the page is asked.
  choose_tray_item(2);  // 布防
  ASSERT_TRUE(desktop::wait_for([&] { return !event_names().empty(); }));
  choose_tray_item(3);  // 撤防
  ASSERT_TRUE(desktop::wait_for([&] { return event_names().size() == 2; }));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"guard-armed", "show-disarm-dialog"}));
  InvokeOutcome disarmed = app_->invoke("disarm_guard", {{"password", "开门 1234"}});
  EXPECT_TRUE(disarmed.ok) << disarmed.error;
  stop();
}

// A photo folder named 照片, under an ANSI code page that is not UTF-8 (the Windows stage runs
// these tests under 1252 and 936): the alarm's photo lands in that very folder, and the page
// gets it back by the path the alarm gave.
TEST_F(CoreOnWin32, TheAlarmPhotoGoesIntoAFolderNamedInChinese) {
  DESKTOP_REQUIRE(xdotool);
  start(no_camera_);
  const std::wstring folder = root_.wstring() + L"\\\u7167\u7247";
  InvokeOutcome got = app_->invoke("get_config", Json::object());
  ASSERT_TRUE(got.ok) << got.error;
  Json config = got.value;
  config.erase("passwordSet");
  config["photoSavePath"] = from_path(fs::path(folder));
  config["photoSaveLocal"] = true;
  config["alarmSound"] = false;
  config["lockWindows"] = false;
  InvokeOutcome saved = app_->invoke("save_guard_config", {{"config", config}});
  ASSERT_TRUE(saved.ok) << saved.error;

  trigger_alarm(app_, *platform_);
  ASSERT_TRUE(desktop::wait_for([&] { return payload_of("guard-triggered").has_value(); }));
  const std::string photo_path = payload_of("guard-triggered")->value("photo_path", "");
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*.bmp").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE)
      << "no photo in the folder 照片; the alarm gave " << photo_path;
  do {
    names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(photo_path, from_path(fs::path(folder + L"\\" + names[0])));

  InvokeOutcome shown = app_->invoke("show_photo", {{"path", photo_path}});
  ASSERT_TRUE(shown.ok) << shown.error;
  EXPECT_TRUE(shown.value.get<std::string>().starts_with("data:image/bmp;base64,Qk"));
  stop();
}

}  // namespace
