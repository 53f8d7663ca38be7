// lidward.exe end to end on the fake runtime: its start-up, its window and tray, the page's
// commands and events through the bridge, arming from the page, the web view gone while armed,
// an alarm raised by real pointer input and on the page once the tray shows it again, the close
// button answered by the page, the tray's icon for each state, a start without a taskbar, ends
// asked for from outside (taskkill, the session's end), each kind of input while armed and the
// blind password with another program in front.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_install.h"
#include "harness/windows_env.h"
#include "support/paths.h"
#include "unit/desktop_windows/desktop.h"
#include "unit/desktop_windows/fake_tray.h"

using fake::json;
namespace fs = std::filesystem;

namespace {

// The program's own message for its tray icon's clicks (the shell's WM_APP + 2).
constexpr UINT kTrayCallback = WM_APP + 2;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::clear_registry();
    root_ = fake::fresh_temp_dir("lidward-program");
    photos_ = root_ / "photos";
    const fs::path python = root_ / "python";
    fs::create_directories(python);
    fs::copy_file(fake::exe_dir() / "fake-python" / "python.exe", python / "python.exe");
    pipe_name_ = L"\\\\.\\pipe\\lidward-fake-webview2-" + std::to_wstring(GetCurrentProcessId());
    // The program inherits these: its profile in our folder, the fake's pipe, and a Python that
    // finds no webcam.
    const wchar_t* path = _wgetenv(L"PATH");
    const std::wstring new_path = python.wstring() + L";" + (path ? path : L"");
    for (const auto& [name, value] :
         {std::pair<const wchar_t*, std::wstring>{L"APPDATA", (root_ / "roaming").wstring()},
          {L"LOCALAPPDATA", (root_ / "local").wstring()},
          {L"LIDWARD_FAKE_WEBVIEW2_PIPE", pipe_name_},
          // Would open the page to anyone on the port; the program drops it.
          {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--remote-debugging-port=9222"},
          {L"PATH", new_path}}) {
      ASSERT_EQ(_wputenv_s(name, value.c_str()), 0);
    }
  }

  void TearDown() override {
    pipe_.close();
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 10000);
      }
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    fake::clear_registry();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start() {
    std::wstring line = L"\"" + (fake::exe_dir() / "lidward.exe").wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               root_.wstring().c_str(), &si, &process_));
    // The fake opens its pipe once the program has asked for the environment.
    ASSERT_TRUE(pipe_.connect(pipe_name_, std::chrono::seconds(30)))
        << "the program never created its web view";
  }

  // The page has loaded: what is posted to it from now on reaches it.
  bool page_loaded() {
    return desktop::wait_for([&] {
      const json s = page({{"op", "state"}});
      return s.contains("view") && s["view"]["documents"] >= 1 &&
             !s["view"]["navigating"].get<bool>();
    });
  }

  json page(const json& request) { return pipe_.ask(request); }
  std::vector<json> posted() {
    const json fresh = page({{"op", "posted"}});
    if (fresh.contains("messages")) {
      for (const json& m : fresh["messages"]) posted_.push_back(m);
    }
    return posted_;
  }
  std::optional<json> message_where(const std::function<bool(const json&)>& match,
                                    std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::optional<json> found;
    desktop::wait_for(
        [&] {
          for (const json& m : posted()) {
            if (m["delivered"] == true && match(m["message"])) found = m["message"];
          }
          return found.has_value();
        },
        limit);
    return found;
  }
  std::optional<json> request(int id, const std::string& cmd, const json& args = json::object()) {
    page({{"op", "post"}, {"string", json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()}});
    return message_where([id](const json& m) { return m.contains("id") && m["id"] == id; });
  }
  std::optional<json> event(const std::string& name) {
    return message_where([&](const json& m) { return m.value("event", "") == name; },
                         std::chrono::seconds(40));
  }
  // Saves quiet settings (with `changes`) and arms from the page, as its arm button does.
  void arm(int first_id, const json& changes = json::object()) {
    json config = {
        {"autoActivate", false},   {"photoSaveLocal", true}, {"photoSavePath", lidward::from_path(photos_)},
        {"photoSendEmail", false}, {"emailAddress", ""},     {"sensitivity", 3},
        {"alarmSound", false},     {"lockWindows", false},   {"disarmPassword", ""},
        {"disarmMode", 1},         {"pwWindowSecs", 3}};
    config.update(changes);
    std::optional<json> saved = request(first_id, "save_guard_config", {{"config", config}});
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["ok"], true) << *saved;
    std::optional<json> armed = request(first_id + 1, "arm_guard");
    ASSERT_TRUE(armed.has_value());
    EXPECT_EQ((*armed)["ok"], true) << *armed;
    ASSERT_TRUE(event("guard-armed").has_value());
  }
  // The arming's watchdog: lidward.exe again, a child of the program; null when none is seen.
  HANDLE watchdog() {
    HANDLE found = nullptr;
    desktop::wait_for([&] {
      HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
      if (snap == INVALID_HANDLE_VALUE) return false;
      PROCESSENTRY32W e{};
      e.dwSize = sizeof e;
      for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e)) {
        if (e.th32ParentProcessID == process_.dwProcessId &&
            _wcsicmp(e.szExeFile, L"lidward.exe") == 0) {
          found = OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID);
        }
      }
      CloseHandle(snap);
      return found != nullptr;
    });
    return found;
  }
  bool ended_with(DWORD expected_code) {
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return false;
    DWORD code = 99;
    GetExitCodeProcess(process_.hProcess, &code);
    EXPECT_EQ(code, expected_code);
    return true;
  }
  // The first call the tray took that shows this tip.
  static std::optional<desktop::FakeTray::Call> tray_shows(desktop::FakeTray& tray,
                                                           const std::wstring& tip) {
    std::optional<desktop::FakeTray::Call> found;
    desktop::wait_for([&] {
      for (const auto& call : tray.calls()) {
        if (call.taken && call.tip == tip) {
          found = call;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Which of the program's icon resources (1, 2 or 3) a tray call shows; 0 for none of them.
  static int icon_of(const desktop::FakeTray::Call& call) {
    if (!(call.flags & NIF_ICON)) return 0;
    const std::wstring exe = (fake::exe_dir() / "lidward.exe").wstring();
    HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return 0;
    int found = 0;
    for (int id : {1, 2, 3}) {
      auto* icon = static_cast<HICON>(LoadImageW(m, MAKEINTRESOURCEW(id), IMAGE_ICON,
                                                 static_cast<int>(call.icon_width),
                                                 static_cast<int>(call.icon_height), 0));
      if (icon && desktop::FakeTray::bits_of(icon) == call.icon_bits) found = id;
      if (icon) DestroyIcon(icon);
    }
    FreeLibrary(m);
    return found;
  }

  std::vector<std::string> log_lines() {
    std::ifstream f(root_ / "roaming" / "lidward" / "debug.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l.size() > 11 ? l.substr(11) : l);
    return lines;
  }
  std::string log_text() {
    std::string text;
    for (const std::string& l : log_lines()) text += l + "\n";
    return text;
  }
  // How many lines of the log start so.
  int log_count(const std::string& start) {
    const std::vector<std::string> lines = log_lines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
  }
  // The photo of an alarm is taken: the guard raised it, with the window hidden and no page to
  // tell.
  static constexpr const char* kAlarmLine = "trigger_alarm: photo_path=";

  // Nothing the fake runtime handed out is held any more: no view, no environment.
  bool no_view_alive() {
    return desktop::wait_for([&] {
      const json s = page({{"op", "state"}});
      return s.contains("alive") && s["alive"].empty();
    });
  }
  // The view of the window shown again has taken the focus.
  bool view_has_focus() {
    return desktop::wait_for([&] {
      const json s = page({{"op", "state"}});
      return s.contains("controller") && s["controller"]["focus_moves"] >= 1;
    });
  }

  // Chooses a tray item by its place (0: 显示主界面, 1: 布防, 2: 撤防), with the keys the menu
  // takes.
  void choose_tray_item(int index) {
    HWND tray = nullptr;
    // Looked for until found: a loaded machine has seen Wine list the message-only windows late.
    ASSERT_TRUE(desktop::wait_for([&] {
      tray = FindWindowExW(HWND_MESSAGE, nullptr, L"LidwardMainWindow.messages", nullptr);
      return tray != nullptr;
    })) << "no message window of the program";
    PostMessageW(tray, kTrayCallback, 1, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(desktop::wait_for([&] {
      menu = FindWindowW(L"#32768", nullptr);
      return menu && IsWindowVisible(menu);
    })) << "the tray menu did not open";
    for (int i = 0; i <= index; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(desktop::wait_for([&] {
      HWND m = FindWindowW(L"#32768", nullptr);
      return !m || !IsWindowVisible(m);
    }));
  }

  // lidward.exe started again: it asks the running one to show its window and ends.
  void start_again() {
    std::wstring line = L"\"" + (fake::exe_dir() / "lidward.exe").wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               root_.wstring().c_str(), &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }

  // The page's replies and how many of each event it got, from what the fake has posted since
  // the last look; alarm photos are counted, not kept.
  void tally() {
    const json fresh = page({{"op", "posted"}});
    if (!fresh.contains("messages")) return;
    for (const json& m : fresh["messages"]) {
      if (m["delivered"] != true) continue;
      const json& message = m["message"];
      if (message.contains("event")) {
        const std::string name = message["event"].get<std::string>();
        ++events_[name];
        if (name != "guard-triggered") last_payload_[name] = message.value("payload", json());
        const json step = message.value("payload", json());
        if (name == "guard-alarm-step" && step.is_object() && step.value("step", "") == "trigger") {
          triggers_.push_back(step.value("text", ""));
        }
      }
      if (message.contains("id")) replies_[message["id"].get<int>()] = message;
    }
  }
  int events(const std::string& name) {
    tally();
    return events_[name];
  }
  bool event_count_reaches(const std::string& name, int n, std::chrono::milliseconds limit) {
    return desktop::wait_for([&] { return events(name) >= n; }, limit);
  }
  // A command from the page, once there is one: the window may just have been shown again.
  std::optional<json> ask(const std::string& cmd, const json& args = json::object()) {
    if (!page_loaded()) return std::nullopt;
    const int id = next_id_++;
    page({{"op", "post"}, {"string", json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()}});
    desktop::wait_for([&] {
      tally();
      return replies_.count(id) > 0;
    });
    if (!replies_.count(id)) return std::nullopt;
    return replies_[id];
  }

  fs::path root_;
  fs::path photos_;
  std::map<std::string, int> events_;
  std::map<std::string, json> last_payload_;
  std::vector<std::string> triggers_;  // the alarms' trigger lines, in order
  std::map<int, json> replies_;
  int next_id_ = 1000;
  std::wstring pipe_name_;
  PROCESS_INFORMATION process_{};
  fake::PagePipe pipe_;
  std::vector<json> posted_;
};

// How many times each row runs: 1, or LIDWARD_INPUT_TRIES (scripts/measure-windows-input).
int tries_per_row() {
  const char* v = std::getenv("LIDWARD_INPUT_TRIES");
  const int n = v ? std::atoi(v) : 1;
  return n > 0 ? n : 1;
}

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT size = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &size) ||
      !value) {
    return {};
  }
  return value;
}

TEST(ProgramFile, CarriesItsIconManifestAndVersion) {
  const std::wstring exe = (fake::exe_dir() / "lidward.exe").wstring();
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  const std::string version = LIDWARD_PROJECT_VERSION;
  EXPECT_EQ(version_string(info, L"ProductName"), L"Corvelle");
  EXPECT_EQ(version_string(info, L"ProductVersion"), std::wstring(version.begin(), version.end()));
  EXPECT_EQ(version_string(info, L"OriginalFilename"), L"lidward.exe");

  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  // The program's icon, then the tray's for the armed and the alarm states.
  for (int id : {1, 2, 3}) {
    EXPECT_NE(FindResourceW(m, MAKEINTRESOURCEW(id), RT_GROUP_ICON), nullptr) << "no icon " << id;
  }
  HRSRC manifest = FindResourceW(m, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(m, manifest)));
  const std::string text(bytes, SizeofResource(m, manifest));
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "publicKeyToken=\"6595b64144ccf1df\"", ">true/pm</dpiAware>",
                           ">PerMonitorV2</dpiAwareness>", "level=\"asInvoker\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  FreeLibrary(m);
}

TEST_F(Program, RunsEndToEndOnTheFakeRuntime) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  desktop::FakeTray taskbar(true);
  ASSERT_TRUE(taskbar.first()) << "Shell_NotifyIcon would not reach the test's tray";
  start();
  ASSERT_TRUE(page_loaded()) << "the page never loaded";

  // Start-up as on Linux.
  const std::vector<std::string> start_lines = {"Corvelle starting...", "setup: entering",
                                                "setup: tray done"};
  EXPECT_EQ(log_lines(), start_lines);

  // The window: its title, 480x600 logical pixels of client area, the view filling it.
  HWND main = FindWindowW(L"LidwardMainWindow", L"Corvelle");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(IsWindowVisible(main));
  RECT client{};
  GetClientRect(main, &client);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(client.right, MulDiv(480, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(600, dpi, 96));
  const json state = page({{"op", "state"}});
  EXPECT_EQ(state["controller"]["bounds"], (json{0, 0, client.right, client.bottom}));
  EXPECT_EQ(state["controller"]["parent"], reinterpret_cast<uintptr_t>(main));
  EXPECT_EQ(state["view"]["source"], "https://lidward.invalid/index.html");
  EXPECT_EQ(state["export_args"]["environment_arguments"], "");
  EXPECT_EQ(state["export_args"]["target_version"], "86.0.616.0");

  // The tray shows the state in its icon and its tip.
  std::optional<desktop::FakeTray::Call> shown = tray_shows(taskbar, L"Corvelle - 未布防");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(icon_of(*shown), 1);

  // The tray icon answers with its menu.
  // Looked for until found: a loaded machine has seen Wine list the message-only windows late.
  HWND tray = nullptr;
  ASSERT_TRUE(desktop::wait_for([&] {
    tray = FindWindowExW(HWND_MESSAGE, nullptr, L"LidwardMainWindow.messages", nullptr);
    return tray != nullptr;
  })) << "no message window of the program";
  PostMessageW(tray, kTrayCallback, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(desktop::wait_for([&] {
    menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu);
  })) << "the tray menu did not open";
  PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(desktop::wait_for([&] {
    HWND m = FindWindowW(L"#32768", nullptr);
    return !m || !IsWindowVisible(m);
  }));

  // The page's own first question.
  std::optional<json> armed = request(1, "get_armed_status");
  ASSERT_TRUE(armed.has_value());
  EXPECT_EQ(*armed, (json{{"id", 1}, {"ok", true}, {"value", false}}));

  // Settings as the page saves them, then arming from the page.
  ASSERT_NO_FATAL_FAILURE(arm(2));
  EXPECT_TRUE(desktop::wait_for([&] { return !IsWindowVisible(main); }));
  shown = tray_shows(taskbar, L"Corvelle - 已布防");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(icon_of(*shown), 2);
  // Armed and hidden, nothing of the web view lives: a real runtime's processes would end.
  EXPECT_TRUE(no_view_alive()) << page({{"op", "state"}});
  EXPECT_TRUE(fs::exists(root_ / "roaming" / "lidward" / "decoy_screenshot.bmp"));

  // A real pointer, moved until the guard's grace period is over and the alarm goes off. Each
  // place is held for a moment, as a hand does: Wine answers other programs from its own record
  // of the pointer while that record is less than a tenth of a second old, and a move made by
  // xdotool reaches the record only in part. Moved on without a pause, the pointer is seen
  // standing still (Wine 10). The tray shows the alarm; there is no page to tell yet.
  std::optional<desktop::FakeTray::Call> alarmed;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int x = 700; !alarmed && std::chrono::steady_clock::now() < give_up; x = 1000 - x) {
    desktop::x_tool(L"xdotool mousemove " + std::to_wstring(x) + L" " + std::to_wstring(x));
    desktop::wait_for(
        [&] {
          for (const auto& call : taskbar.calls()) {
            if (call.taken && call.tip == L"Corvelle - 警报触发") alarmed = call;
          }
          return alarmed.has_value();
        },
        std::chrono::seconds(1));
  }
  ASSERT_TRUE(alarmed.has_value()) << "no alarm; the program's log:\n" << log_text();
  EXPECT_EQ(icon_of(*alarmed), 3);
  ASSERT_TRUE(desktop::wait_for([&] { return log_count(kAlarmLine) == 1; }));
  EXPECT_TRUE(no_view_alive()) << "the alarm made a view in the hidden window";

  // Shown from the tray, the page comes back with the alarm screen and its photo, and the keys:
  // what was emitted while it was gone, in order.
  const size_t before_show = posted().size();
  ASSERT_NO_FATAL_FAILURE(choose_tray_item(0));
  ASSERT_TRUE(page_loaded()) << "the page did not come back";
  std::optional<json> triggered = event("guard-triggered");
  ASSERT_TRUE(triggered.has_value()) << "the alarm did not wait for the page";
  std::vector<std::string> waited;
  ASSERT_TRUE(desktop::wait_for([&] {
    waited.clear();
    const std::vector<json> all = posted();
    for (size_t i = before_show; i < all.size(); ++i) {
      const json& m = all[i]["message"];
      if (all[i]["delivered"] != true || !m.contains("event")) continue;
      const std::string name = m["event"];
      waited.push_back(name == "guard-alarm-step" ? name + " " + m["payload"].value("step", "")
                                                  : name);
    }
    return waited.size() >= 5;
  })) << waited.size();
  EXPECT_EQ(waited, (std::vector<std::string>{"guard-triggered", "guard-alarm-step trigger",
                                              "guard-alarm-step photo", "guard-alarm-step lock",
                                              "guard-alarm-step email"}));
  EXPECT_EQ(page({{"op", "state"}})["environments"], 2);
  EXPECT_TRUE(view_has_focus()) << "the page did not get the keys";
  const json& payload = (*triggered)["payload"];
  const std::string photo = payload.value("photo", "");
  EXPECT_TRUE(photo.starts_with("data:image/bmp;base64,Qk")) << photo.substr(0, 40);
  const fs::path photo_path = lidward::to_path(payload.value("photo_path", ""));
  EXPECT_EQ(photo_path.parent_path(), photos_);
  EXPECT_TRUE(fs::exists(photo_path));

  // Disarmed from the page, the tray keeps the alarm's look until the away summary is
  // dismissed, then is back to its first.
  size_t before = taskbar.calls().size();
  std::optional<json> disarmed = request(4, "disarm_guard");
  ASSERT_TRUE(disarmed.has_value());
  EXPECT_EQ((*disarmed)["ok"], true) << *disarmed;
  ASSERT_TRUE(desktop::wait_for([&] {
    const auto calls = taskbar.calls();
    return calls.size() > before && calls.back().tip == L"Corvelle - 未布防，有警报待查看";
  }));
  EXPECT_EQ(icon_of(taskbar.calls().back()), 3);
  std::optional<json> summary = request(40, "get_away_summary");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ((*summary)["value"]["count"], 1) << *summary;
  before = taskbar.calls().size();
  std::optional<json> dismissed = request(41, "dismiss_away_summary");
  ASSERT_TRUE(dismissed.has_value());
  EXPECT_EQ((*dismissed)["ok"], true) << *dismissed;
  ASSERT_TRUE(desktop::wait_for([&] {
    const auto calls = taskbar.calls();
    return calls.size() > before && calls.back().tip == L"Corvelle - 未布防";
  }));
  EXPECT_EQ(icon_of(taskbar.calls().back()), 1);

  // The close button asks the page; the page closes the program.
  PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(event("window_close_requested").has_value());
  page({{"op", "post"}, {"string", R"({"id":5,"cmd":"close_window","args":{}})"}});
  EXPECT_TRUE(ended_with(0));
}

// At an early autostart there is no taskbar yet: the program runs on, the page says there is no
// tray, and the icon comes, with the state of the moment, when the taskbar starts.
TEST_F(Program, StartsWithoutATaskbarAndTheIconComesWithIt) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  desktop::FakeTray taskbar(false);
  ASSERT_TRUE(taskbar.first()) << "Shell_NotifyIcon would not reach the test's tray";
  start();
  ASSERT_TRUE(page_loaded()) << "the page never loaded";
  ASSERT_TRUE(event("tray-unavailable").has_value());
  const std::vector<std::string> start_lines = {
      "Corvelle starting...", "setup: entering",
      "tray: the notification area took no icon; tried again when the taskbar starts",
      "setup: tray done", "setup: no tray host"};
  EXPECT_EQ(log_lines(), start_lines);
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  taskbar.take(true);
  desktop::FakeTray::announce();
  std::optional<desktop::FakeTray::Call> shown = tray_shows(taskbar, L"Corvelle - 未布防");
  ASSERT_TRUE(shown.has_value()) << "the icon did not come with the taskbar";
  EXPECT_EQ(shown->message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(icon_of(*shown), 1);
  EXPECT_TRUE(desktop::wait_for([&] {
    const auto lines = log_lines();
    return !lines.empty() && lines.back() == "tray: the icon is in the notification area now";
  }));

  ASSERT_NO_FATAL_FAILURE(arm(1));
  shown = tray_shows(taskbar, L"Corvelle - 已布防");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(icon_of(*shown), 2);
}

// Told to end by someone other than the user at the window, the guard locks the session first
// when armed (Wine has no LockWorkStation: the log says whether the lock was done).
struct EndCase {
  const char* name;
  bool armed;
  bool session_end;                // else taskkill
  std::vector<std::string> lines;  // in this order in the log; "session lock" heads either outcome
  DWORD exit_code;
};

class ProgramEnd : public Program, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProgramEnd, LocksFirstWhenArmed) {
  DESKTOP_REQUIRE(xdotool);
  const EndCase& c = GetParam();
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  start();
  ASSERT_TRUE(page_loaded()) << "the page never loaded";
  HANDLE watchdog = nullptr;
  if (c.armed) {
    ASSERT_NO_FATAL_FAILURE(arm(2));
    watchdog = this->watchdog();
    ASSERT_NE(watchdog, nullptr) << "the arming started no watchdog";
  }
  HWND main = FindWindowW(L"LidwardMainWindow", L"Corvelle");
  ASSERT_NE(main, nullptr);

  if (c.session_end) {
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                  10000, &answer),
              0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the session's end was refused";
    // It may still be cancelled: the guard runs on until it ends.
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer);
  } else {
    std::wstring line =
        L"C:\\windows\\system32\\taskkill.exe /pid " + std::to_wstring(process_.dwProcessId);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u) << "taskkill found no window";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  ASSERT_TRUE(ended_with(c.exit_code));
  if (watchdog) {
    // The guard that locked on its way out leaves its watchdog nothing to do; one whose lock
    // failed (always under Wine, which has no LockWorkStation) leaves it to try once more.
    EXPECT_EQ(WaitForSingleObject(watchdog, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(watchdog);
    const std::vector<std::string> lines = log_lines();
    const auto said = [&](const char* line) { return std::count(lines.begin(), lines.end(), line); };
    const auto watchdog_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("watchdog:");
    });
    if (said("session locked") > 0) {
      EXPECT_EQ(watchdog_lines, 0) << log_text();
    } else {
      EXPECT_EQ(said("watchdog: the guard has gone while armed; locking the session"), 1)
          << log_text();
    }
  }

  const std::vector<std::string> log = log_lines();
  size_t at = 0;
  for (const std::string& want : c.lines) {
    while (at < log.size() && !log[at].starts_with(want)) ++at;
    ASSERT_LT(at, log.size()) << "no \"" << want << "\" in order in the log";
    if (want == "session lock") std::printf("[ lock     ] %s\n", log[at].c_str());
    ++at;
  }
}

const EndCase kEndCases[] = {
    {"TaskkillWhileArmed", true, false,
     {"received WM_CLOSE while armed; locking the session", "lock: LockWorkStation",
      "session lock"},
     1},
    {"TaskkillWhileDisarmed", false, false, {"received WM_CLOSE; exiting"}, 0},
    {"SessionEndWhileArmed", true, true,
     {"received WM_QUERYENDSESSION while armed; locking the session", "session lock",
      "received WM_ENDSESSION while armed; locking the session", "session lock"},
     1},
};

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& p) {
                           return std::string(p.param.name);
                         });

// While armed, with another program in front and the pointer over it: every kind of input is an
// alarm and no key reaches that program; the password typed blind disarms silently and reaches
// it neither; disarmed, its keys are its own again. Strict mode: a key lost or seen twice would
// be an alarm instead of the disarm.
TEST_F(Program, InputWhileArmedIsAnAlarmAndTheBlindPasswordStaysWithUs) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  start();
  ASSERT_TRUE(desktop::wait_for([&] {
    const json s = page({{"op", "state"}});
    return s.contains("view") && s["view"]["documents"] >= 1 &&
           !s["view"]["navigating"].get<bool>();
  })) << "the page never loaded";
  desktop::Notepad notepad;
  ASSERT_TRUE(notepad.ready()) << "Notepad did not start";
  json config = {
      {"autoActivate", false},   {"photoSaveLocal", false}, {"photoSavePath", lidward::from_path(photos_)},
      {"photoSendEmail", false}, {"emailAddress", ""},      {"sensitivity", 3},
      {"alarmSound", false},     {"lockWindows", false},    {"disarmPassword", ""},
      {"disarmMode", 2},         {"pwWindowSecs", 3}};
  const auto save = [&] {
    std::optional<json> saved = ask("save_guard_config", {{"config", config}});
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ((*saved)["ok"], true) << *saved;
  };
  save();

  ASSERT_TRUE(notepad.focus());
  const POINT over = notepad.centre();
  desktop::x_tool(L"xdotool mousemove " + std::to_wstring(over.x) + L" " + std::to_wstring(over.y) +
                  L" type q");
  ASSERT_TRUE(notepad.shows(L"q")) << "disarmed, a key reaches Notepad";
  notepad.clear();

  // Armed, with the grace period over and Notepad in front again (a disarm from the tray shows
  // our window).
  const auto arm = [&] {
    const int armings = events("guard-armed");
    std::optional<json> armed = ask("arm_guard");
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(armed.has_value());
    ASSERT_EQ((*armed)["ok"], true) << *armed;
    ASSERT_TRUE(event_count_reaches("guard-armed", armings + 1, std::chrono::seconds(10)));
    for (const json& item : last_payload_["guard-armed"]["readiness"]["items"]) {
      EXPECT_NE(item.value("id", ""), "keyboard") << item;
    }
    ASSERT_TRUE(notepad.focus());
    std::this_thread::sleep_until(answered + std::chrono::milliseconds(3500));
  };
  // The tray's 撤防 with no password set: disarmed at once, and the page is back to say so.
  const auto disarm_from_tray = [&] {
    const int disarms = events("guard-disarmed");
    ASSERT_NO_FATAL_FAILURE(choose_tray_item(2));
    ASSERT_TRUE(event_count_reaches("guard-disarmed", disarms + 1, std::chrono::seconds(20)));
  };

  const int tries = tries_per_row();
  struct Row {
    const char* name;
    const wchar_t* input;  // xdotool's arguments
  };
  const Row rows[] = {
      {"key tap held 0 ms", L"key --delay 0 a"},
      {"key tap held 10 ms", L"keydown a sleep 0.01 keyup a"},
      {"key tap held 20 ms", L"keydown a sleep 0.02 keyup a"},
      {"left click", L"click 1"},
      {"wheel step", L"click 5"},
      {"Tab", L"key --delay 0 Tab"},
      {"PageDown", L"key --delay 0 Next"},
      {"Alt+Tab", L"key --delay 0 alt+Tab"},
      {"pointer 200 px away and back within 20 ms",
       L"mousemove_relative 200 0 sleep 0.02 mousemove_relative -- -200 0"},
  };
  for (const Row& row : rows) {
    int alarms = 0;
    for (int i = 0; i < tries; ++i) {
      ASSERT_NO_FATAL_FAILURE(arm());
      const int before = log_count(kAlarmLine);
      desktop::x_tool(std::wstring(L"xdotool ") + row.input);
      if (desktop::wait_for([&] { return log_count(kAlarmLine) > before; },
                            std::chrono::seconds(10))) {
        ++alarms;
      }
      ASSERT_NO_FATAL_FAILURE(disarm_from_tray());
    }
    std::printf("input while armed: %s: %d / %d alarms\n", row.name, alarms, tries);
    EXPECT_EQ(alarms, tries) << row.name;
  }
  EXPECT_EQ(desktop::narrow(notepad.text()), "") << "a key reached Notepad while armed";

  config["disarmPassword"] = "abc123";
  save();
  int disarms = 0;
  for (int i = 0; i < tries; ++i) {
    // The silent disarm brings our window to the front: the owner was typing into Notepad.
    ASSERT_TRUE(notepad.focus());
    ASSERT_NO_FATAL_FAILURE(arm());
    const int alarms = log_count(kAlarmLine);
    const int before = events("guard-disarmed");
    desktop::x_tool(
        L"xdotool keydown a sleep 0.08 keyup a sleep 0.08 keydown b sleep 0.08 keyup b "
        L"sleep 0.08 keydown c sleep 0.08 keyup c sleep 0.08 keydown 1 sleep 0.08 "
        L"keyup 1 sleep 0.08 keydown 2 sleep 0.08 keyup 2 sleep 0.08 keydown 3 "
        L"sleep 0.08 keyup 3");
    // The disarm shows our window with its page, which hears of it.
    if (event_count_reaches("guard-disarmed", before + 1, std::chrono::seconds(20)) &&
        log_count(kAlarmLine) == alarms) {
      ++disarms;
      // ... and brings it to the front, the keys in its page.
      HWND main = FindWindowW(L"LidwardMainWindow", L"Corvelle");
      EXPECT_TRUE(desktop::wait_for([&] { return GetForegroundWindow() == main; }))
          << "the silent disarm did not bring the window up";
      EXPECT_TRUE(view_has_focus()) << "the page did not get the keys";
    } else {
      // Still armed: the tray asks the page for the password, which the page gives.
      ASSERT_NO_FATAL_FAILURE(choose_tray_item(2));
      std::optional<json> disarmed = ask("disarm_guard", {{"password", "abc123"}});
      ASSERT_TRUE(disarmed.has_value());
    }
  }
  const std::string typed = desktop::narrow(notepad.text());
  std::printf("blind password abc123, 80 ms holds: %d / %d silent disarms, Notepad reads \"%s\"\n",
              disarms, tries, typed.c_str());
  EXPECT_EQ(disarms, tries);
  EXPECT_EQ(typed, "") << "the blind password reached Notepad";

  // Disarmed, the keyboard is everybody's again.
  ASSERT_TRUE(notepad.focus());
  desktop::x_tool(L"xdotool type z");
  EXPECT_TRUE(notepad.shows(L"z")) << "Notepad reads " << desktop::narrow(notepad.text());
}

// The power messages Windows sends, sent to the program's own window for them: a suspend waits
// for the alarm before it (and is answered well within the two seconds Windows gives), the resume
// alarms again, pulling the charger and closing the lid alarm; disarmed, or with the switches off,
// nothing waits and nothing fires. Armed, the window is hidden and has no page: the alarms are
// counted in the log, and their trigger lines reach the page shown again by the tray's disarm.
TEST_F(Program, PowerMessagesToItsWindowAlarmAsOnLinux) {
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  start();
  ASSERT_TRUE(page_loaded()) << "the page never loaded";
  HWND power = nullptr;
  ASSERT_TRUE(desktop::wait_for([&] {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"LidwardPowerWatch", nullptr));) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == process_.dwProcessId) power = w;
    }
    return power != nullptr;
  })) << "no power window of the program";

  using Clock = std::chrono::steady_clock;
  const auto suspend = [&] {
    const auto t0 = Clock::now();
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(power, WM_POWERBROADCAST, PBT_APMSUSPEND, 0, SMTO_NORMAL, 10000, &answer);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  };
  const auto resume = [&] {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(power, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, SMTO_NORMAL, 10000,
                        &answer);
  };
  // A setting's notification carries a pointer: its bytes are put into the program's memory.
  const auto setting = [&](const GUID& which, DWORD value) {
    std::vector<unsigned char> bytes(sizeof(POWERBROADCAST_SETTING) + sizeof value);
    auto* s = reinterpret_cast<POWERBROADCAST_SETTING*>(bytes.data());
    s->PowerSetting = which;
    s->DataLength = sizeof value;
    std::memcpy(s->Data, &value, sizeof value);
    void* there = VirtualAllocEx(process_.hProcess, nullptr, bytes.size(), MEM_COMMIT | MEM_RESERVE,
                                 PAGE_READWRITE);
    ASSERT_NE(there, nullptr);
    ASSERT_TRUE(WriteProcessMemory(process_.hProcess, there, bytes.data(), bytes.size(), nullptr));
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(power, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                        reinterpret_cast<LPARAM>(there), SMTO_NORMAL, 10000, &answer);
    VirtualFreeEx(process_.hProcess, there, 0, MEM_RELEASE);
  };
  const GUID lid = {0xBA3E0F4D, 0xB817, 0x4094, {0xA2, 0xD1, 0xD5, 0x63, 0x79, 0xE6, 0xA0, 0xF3}};
  const GUID source = {
      0x5D3E9A59, 0xE9D5, 0x4B00, {0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65, 0x48}};
  json config = {{"autoActivate", false},
                 {"photoSaveLocal", true},
                 {"photoSavePath", lidward::from_path(photos_)},
                 {"photoSendEmail", false},
                 {"emailAddress", ""},
                 {"sensitivity", 3},
                 {"alarmSound", false},
                 {"lockWindows", true},
                 {"disarmPassword", ""},
                 {"disarmMode", 1},
                 {"pwWindowSecs", 3}};
  const auto arm = [&](bool lid_on, bool unplug_on) {
    config["alarmOnLidClose"] = lid_on;
    config["alarmOnUnplug"] = unplug_on;
    std::optional<json> saved = ask("save_guard_config", {{"config", config}});
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ((*saved)["ok"], true) << *saved;
    const int armings = events("guard-armed");
    std::optional<json> armed = ask("arm_guard");
    const auto answered = Clock::now();
    ASSERT_TRUE(armed.has_value());
    ASSERT_EQ((*armed)["ok"], true) << *armed;
    ASSERT_TRUE(event_count_reaches("guard-armed", armings + 1, std::chrono::seconds(10)));
    std::this_thread::sleep_until(answered + std::chrono::milliseconds(3500));
  };
  // The tray's 撤防 with no password set: disarmed at once, and the page is back with what the
  // alarms emitted meanwhile.
  const auto disarm = [&] {
    const int disarms = events("guard-disarmed");
    ASSERT_NO_FATAL_FAILURE(choose_tray_item(2));
    ASSERT_TRUE(event_count_reaches("guard-disarmed", disarms + 1, std::chrono::seconds(20)));
  };
  const auto alarms_reach = [&](int n, std::chrono::seconds limit) {
    return desktop::wait_for([&] { return log_count(kAlarmLine) >= n; }, limit);
  };
  const auto nothing_for_a_while = [&](int alarms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(log_count(kAlarmLine), alarms);
  };

  // Disarmed: nothing waits, nothing fires.
  EXPECT_LT(suspend(), std::chrono::milliseconds(300));
  resume();
  setting(source, 0);
  setting(source, 1);
  setting(lid, 1);
  setting(lid, 0);
  nothing_for_a_while(0);

  // A suspend: the alarm before it, then the machine may sleep; the resume alarms again.
  ASSERT_NO_FATAL_FAILURE(arm(true, true));
  const auto held = suspend();
  ASSERT_TRUE(alarms_reach(1, std::chrono::seconds(10)));
  std::printf("PBT_APMSUSPEND answered after %lld ms (the alarm out: the lock and the event)\n",
              static_cast<long long>(held.count()));
  EXPECT_LT(held, std::chrono::milliseconds(1400)) << "let go by the alarm, not by the limit";
  resume();
  ASSERT_TRUE(alarms_reach(2, std::chrono::seconds(30)));
  ASSERT_NO_FATAL_FAILURE(disarm());
  ASSERT_TRUE(desktop::wait_for([&] {
    tally();
    return triggers_.size() >= 2;
  }));
  EXPECT_TRUE(triggers_[0].starts_with("触发原因：系统即将休眠")) << triggers_[0];
  EXPECT_TRUE(triggers_[1].starts_with("触发原因：从休眠中恢复")) << triggers_[1];

  // The charger pulled, the lid closed: each its alarm.
  struct Case {
    const char* name;
    const GUID* which;
    DWORD from, to;
    const char* trigger;
  } cases[] = {{"unplugged", &source, 0, 1, "触发原因：外接电源被拔掉"},
               {"lid closed", &lid, 1, 0, "触发原因：笔记本合盖检测"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(arm(true, true));
    const int before = log_count(kAlarmLine);
    setting(*c.which, c.from);
    setting(*c.which, c.to);
    ASSERT_TRUE(alarms_reach(before + 1, std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(disarm());
    ASSERT_TRUE(desktop::wait_for([&] {
      tally();
      return !triggers_.empty() && triggers_.back().starts_with(c.trigger);
    })) << (triggers_.empty() ? "" : triggers_.back());
  }

  // The switches off: nothing waits, nothing fires.
  ASSERT_NO_FATAL_FAILURE(arm(false, false));
  const int before = log_count(kAlarmLine);
  EXPECT_LT(suspend(), std::chrono::milliseconds(300));
  resume();
  setting(source, 0);
  setting(source, 1);
  setting(lid, 1);
  setting(lid, 0);
  nothing_for_a_while(before);
  ASSERT_NO_FATAL_FAILURE(disarm());
}

// The photo of an alarm as lidward.exe keeps it: with no settings at all, in the Pictures known
// folder + Lidward\ (which the page is told as its default); with a photo folder on a drive that
// is not there, in the program's own folder, the event and the log saying where and why.
class ProgramPhoto : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    // The prefix's own key, since lidward.exe is a process of its own: the test's Pictures folder
    // for the test's life (the program tests run one at a time).
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    wchar_t old[MAX_PATH * 2] = {};
    DWORD size = sizeof old - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(k, L"My Pictures", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
        ERROR_SUCCESS) {
      saved_pictures_ = std::wstring(old);
    }
    const std::wstring pictures = (root_ / "Pictures").wstring();
    const auto bytes = static_cast<DWORD>((pictures.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(RegSetValueExW(k, L"My Pictures", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(pictures.c_str()), bytes),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  void TearDown() override {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
      if (saved_pictures_) {
        const auto bytes = static_cast<DWORD>((saved_pictures_->size() + 1) * sizeof(wchar_t));
        RegSetValueExW(k, L"My Pictures", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(saved_pictures_->c_str()), bytes);
      } else {
        RegDeleteValueW(k, L"My Pictures");
      }
      RegCloseKey(k);
    }
    Program::TearDown();
  }

  // Moves the real pointer until the guard's grace period is over and the alarm goes off (each
  // place held for a moment: Wine 10 answers from a pointer record under 100 ms old, see
  // RunsEndToEndOnTheFakeRuntime), then starts the program again, which shows the window: the
  // page comes back with the alarm. Its payload.
  std::optional<json> alarm() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool raised = false;
    for (int x = 700; !raised && std::chrono::steady_clock::now() < give_up; x = 1000 - x) {
      desktop::x_tool(L"xdotool mousemove " + std::to_wstring(x) + L" " + std::to_wstring(x));
      raised =
          desktop::wait_for([&] { return log_count(kAlarmLine) > 0; }, std::chrono::seconds(1));
    }
    if (!raised) return std::nullopt;
    start_again();
    std::optional<json> triggered = event("guard-triggered");
    if (!triggered) return std::nullopt;
    return (*triggered)["payload"];
  }

  static constexpr const wchar_t* kShellFolders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::optional<std::wstring> saved_pictures_;
};

TEST_F(ProgramPhoto, DefaultsGiveAPhotoInThePicturesFolder) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  start();
  ASSERT_TRUE(page_loaded()) << "the page never loaded";
  const fs::path folder = root_ / "Pictures" / "Lidward";
  const std::string shown = lidward::from_path(folder / "");
  const json state = page({{"op", "state"}});
  const std::string told = "\"defaultPhotoFolder\":" + json(shown).dump();
  bool found = false;
  for (const json& script : state["view"]["scripts"]) {
    found = found || script.get<std::string>().find(told) != std::string::npos;
  }
  EXPECT_TRUE(found) << "the page is not told " << told;
  std::optional<json> config = request(1, "get_config");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ((*config)["value"]["photoSavePath"], shown) << *config;

  std::optional<json> armed = request(2, "arm_guard");  // no settings saved: the defaults
  ASSERT_TRUE(armed.has_value());
  EXPECT_EQ((*armed)["ok"], true) << *armed;
  std::optional<json> payload = alarm();
  ASSERT_TRUE(payload.has_value()) << "no alarm; the program's log:\n" << log_text();
  EXPECT_TRUE(view_has_focus()) << "shown by a later start, the page did not get the keys";
  const fs::path photo = lidward::to_path(payload->value("photo_path", ""));
  EXPECT_EQ(photo.parent_path(), folder);
  EXPECT_TRUE(fs::exists(photo));
  EXPECT_FALSE(payload->contains("photo_fallback")) << payload->dump().substr(0, 200);
}

TEST_F(ProgramPhoto, AFolderOnADriveThatIsNotThereSendsThePhotoToOurs) {
  DESKTOP_REQUIRE(xdotool);
  const std::string gone = lidward::test::missing_drive() + "photos";
  ASSERT_FALSE(gone == "photos") << "every drive letter is taken";
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  start();
  ASSERT_TRUE(page_loaded()) << "the page never loaded";
  ASSERT_NO_FATAL_FAILURE(arm(2, {{"photoSavePath", gone}}));
  std::optional<json> payload = alarm();
  ASSERT_TRUE(payload.has_value()) << "no alarm; the program's log:\n" << log_text();
  const fs::path ours = root_ / "roaming" / "lidward" / "photos";
  const fs::path photo = lidward::to_path(payload->value("photo_path", ""));
  EXPECT_EQ(photo.parent_path(), ours);
  EXPECT_TRUE(fs::exists(photo));
  EXPECT_TRUE(payload->value("photo", "").starts_with("data:image/bmp;base64,Qk"));
  ASSERT_TRUE(payload->contains("photo_fallback"));
  const json& fallback = (*payload)["photo_fallback"];
  EXPECT_EQ(fallback["folder"], gone + "\\");
  const std::string said = "the photo folder " + gone + "\\ cannot take the photo (" +
                           fallback["reason"].get<std::string>() + "); it is saved in " +
                           lidward::from_path(photo);
  const std::vector<std::string> lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said;
}

}  // namespace
