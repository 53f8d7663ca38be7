// The program on Windows: the real core on the Win32 shell, the page in WebView2, the Windows
// ports. A GUI program: no console; what it has to say goes to debug.log and the window.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/hooks.h"
#include "app/run.h"
#include "guard/armed.h"
#include "platform/real_clock.h"
#include "platform/windows/win_adapters.h"
#include "platform/windows/win_autostart.h"
#include "product.h"
#include "shell/win32/win32_backend.h"
#include "support/env.h"
#include "support/log.h"

namespace {

// The language the owner reads Windows in.
bool chinese_ui() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE; }

std::string usage() { return lidward::usage_text(chinese_ui(), /*autostart=*/true); }

// A GUI program has standard handles only when its starter gave it some (a pipe, a file);
// started from a console without them, it writes to that console.
void write_to(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  if ((!h || h == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (!h || h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  }
  return out;
}

// The arming's watchdog is this program again, started by the guard with kWatchdogOption and the
// three handles it inherited; it opens no window.
void run_as_watchdog_if_asked() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return;
  if (argc != 5 || std::wstring_view(argv[1]) != lidward::win::kWatchdogOption) {
    LocalFree(argv);
    return;
  }
  uintptr_t handles[3] = {};
  for (int i = 0; i < 3; ++i) {
    wchar_t* end = nullptr;
    handles[i] = static_cast<uintptr_t>(std::wcstoull(argv[2 + i], &end, 10));
    if (end == argv[2 + i] || *end != L'\0') lidward::exit_process(2);
  }
  LocalFree(argv);
  static lidward::win::WinWorkstation station;
  lidward::exit_process(lidward::win::run_watchdog(handles[0], handles[1], handles[2],
                                                   [] { return station.lock(); }));
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

// lidward.exe --autostart WHAT, as lidward-autostart WHAT on Linux; ends the process.
[[noreturn]] void answer_autostart(std::wstring_view what) {
  const std::wstring name = lidward::win::widen(lidward::product::kName);
  const std::string where =
      "HKCU\\" + utf8(lidward::win::kRunKey) + "\\" + std::string(lidward::product::kName);
  const auto refused = [](const std::string& why) {
    write_to(STD_ERROR_HANDLE, "lidward: autostart: " + why + "\n");
    lidward::exit_process(1);
  };
  if (what == L"enable") {
    const std::wstring program = own_path();
    if (program.empty()) refused("this program's own path is unknown");
    if (lidward::Result<void> r = lidward::win::enable_autostart(name, program); !r) {
      refused(r.error());
    }
    write_to(STD_OUTPUT_HANDLE, "lidward: autostart on (" + where + " starts " +
                                    utf8(lidward::win::autostart_command_for(program)) + ")\n");
  } else if (what == L"disable") {
    lidward::Result<bool> r = lidward::win::disable_autostart(name);
    if (!r) refused(r.error());
    write_to(STD_OUTPUT_HANDLE, *r ? "lidward: autostart off (" + where + " removed)\n"
                                   : "lidward: autostart already off (no " + where + ")\n");
  } else {
    lidward::Result<std::optional<std::wstring>> r = lidward::win::autostart_command(name);
    if (!r) refused(r.error());
    write_to(STD_OUTPUT_HANDLE,
             *r ? "lidward: autostart on (" + where + " starts " + utf8(**r) + ")\n"
                : std::string("lidward: autostart off\n"));
  }
  lidward::exit_process(0);
}

// Answers --help, --version and --autostart, or refuses what it does not know, before any
// window exists. Returns only when the program is to start.
void answer_command_line() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg == L"--autostart") {
      const std::wstring_view what = i + 1 < argc ? std::wstring_view(argv[i + 1]) : L"";
      if (argc != 3 || (what != L"enable" && what != L"disable" && what != L"status")) {
        write_to(STD_ERROR_HANDLE,
                 "lidward: --autostart takes one of enable, disable, status\n" + usage());
        lidward::exit_process(2);
      }
      answer_autostart(what);
    }
    if (arg == L"--help" || arg == L"-h") {
      write_to(STD_OUTPUT_HANDLE, usage());
      lidward::exit_process(0);
    }
    if (arg == L"--version") {
      write_to(STD_OUTPUT_HANDLE, lidward::version_text(chinese_ui()));
      lidward::exit_process(0);
    }
    write_to(STD_ERROR_HANDLE, lidward::refusal_text(chinese_ui(), utf8(arg)) + "\n" + usage());
    lidward::exit_process(2);
  }
  LocalFree(argv);
}

// The runtime takes extra browser arguments from the environment, a remote debugging port among
// them, which would give whoever reaches that port the page's whole command set. Only a test run
// that says so keeps them; they go before the runtime or any thread could read them.
void drop_browser_arguments_unless_automation() {
  if (lidward::env::automation()) return;
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  _wputenv_s(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"");
}

// One guard per logon session: a later start asks the running one to show its window, as the
// tray's 显示主界面 does, and ends. The first start holds the mutex for its life and answers
// through a message-only window of its UI thread.
constexpr wchar_t kInstanceClass[] = L"LidwardMainWindow.instance";

UINT show_request() {
  static const UINT message = RegisterWindowMessageW(L"org.tesmarin.lidward.show-window");
  return message;
}

std::weak_ptr<lidward::shell::App> g_first;  // touched on the UI thread only

LRESULT CALLBACK instance_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == show_request()) {
    if (auto app = g_first.lock()) {
      lidward::debug_log("a later start asked for the window");
      lidward::show_main_window(app);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void leave_unless_first() {
  const std::wstring name = L"Local\\" + lidward::win::widen(lidward::product::kIdentifier);
  // Never closed: the mutex stays ours until the process ends, however it ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) return;
  // The first makes its answering window at setup; a start right after it waits a moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HWND first = FindWindowExW(HWND_MESSAGE, nullptr, kInstanceClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(first, &pid);
      // The user started us, so the foreground is ours to hand on to the window shown.
      AllowSetForegroundWindow(pid);
      PostMessageW(first, show_request(), 0, 0);
      break;
    }
    Sleep(50);
  }
  lidward::exit_process(0);
}

// From the setup on, the window that answers a later start.
void answer_later_starts(const lidward::shell::AppHandle& app) {
  g_first = app;  // weak: the application owns its setup hook
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &instance_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kInstanceClass;
  RegisterClassExW(&wc);
  CreateWindowExW(0, kInstanceClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                  nullptr);
}

// The tray's icon for each state, by the names the guard gives them: lidward.rc's icons.
const std::vector<std::pair<std::string, int>> kTrayIcons = {
    {"lidward", 1}, {"lidward-armed", 2}, {"lidward-alarm", 3}};

// The exit code of a guard ended while armed.
constexpr int kEndedWhileArmed = 1;

// An armed guard that is told to end leaves the session locked, as on Linux for SIGTERM: ending
// it must not be a way around the alarm. The session's end may still be cancelled after
// WM_QUERYENDSESSION, so that one locks and lets the guard run on.
void end_on_request(lidward::Workstation& workstation, const lidward::shell::AppHandle& app,
                    std::string_view what, bool ending) {
  const std::string name(what);
  if (lidward::ARMED.load()) {
    lidward::debug_log("received " + name + " while armed; locking the session");
    const lidward::Result<void> locked = workstation.lock();
    lidward::debug_log(locked ? "session locked" : "session lock failed: " + locked.error());
    if (ending) {
      // Locked: the watchdog need not lock again once we are gone. Not locked: it tries too.
      if (locked) lidward::stand_down_watch();
      app->exit(kEndedWhileArmed);
    }
    return;
  }
  if (!ending) {
    lidward::debug_log("received " + name + "; the session may end");
    return;
  }
  lidward::debug_log("received " + name + "; exiting");
  app->exit(0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  run_as_watchdog_if_asked();
  answer_command_line();
  drop_browser_arguments_unless_automation();
  leave_unless_first();
  // The ports outlive every thread that uses them: every way out, this one included, ends the
  // process without tearing them down.
  static lidward::win::WinInputProbe input;
  static lidward::win::GdiScreenCapture screen;
  static lidward::win::WinWorkstation workstation;
  static lidward::win::WinProcessRunner processes;
  static lidward::win::ShellOpener opener;
  static lidward::RealClock clock;
  static lidward::win::DpapiSecretStore secrets;
  static lidward::win::WinPowerWatch power;
  workstation.set_watchdog_program(own_path());

  const lidward::Platform platform{input,  screen,  workstation, processes,
                                   opener, secrets, clock,       power};
  lidward::shell::win32::Options options;
  options.webview.emplace();
  options.opener = &opener;
  options.tray_icons = kTrayIcons;
  options.on_end_request = [](const lidward::shell::AppHandle& app, std::string_view what,
                              bool ending) { end_on_request(workstation, app, what, ending); };
  // What the keyboard hold swallows never reaches raw input: the hook hands it to the guard.
  options.held_keys = [](const lidward::win::KeyStroke& key) { input.latch(key); };
  options.held_buttons = [] { input.latch_button(); };
  // Without a web view the close button and the tray's "退出" would reach no one: the program
  // answers them as the page does, by closing.
  options.page_answer = [](std::string_view event) -> std::optional<std::string> {
    if (event == "window_close_requested" || event == "tray_exit_ad") return "close_window";
    return std::nullopt;
  };
  const auto backend = lidward::shell::with_setup_step(
      std::make_unique<lidward::shell::win32::Win32Backend>(std::move(options)),
      answer_later_starts);
  lidward::exit_process(lidward::run(*backend, platform));
}
