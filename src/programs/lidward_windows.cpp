// The program on Windows: the real core on the Win32 shell, the page in WebView2, the Windows
// ports. A GUI program: no console; what it has to say goes to debug.log and the window.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/run.h"
#include "platform/real_clock.h"
#include "platform/windows/win_adapters.h"
#include "shell/win32/win32_backend.h"

namespace {

// The runtime takes extra browser arguments from the environment, a remote debugging port among
// them, which would give whoever reaches that port the page's whole command set. Only a test run
// that says so keeps them; they go before the runtime or any thread could read them.
void drop_browser_arguments_unless_automation() {
  const wchar_t* automation = _wgetenv(L"LIDWARD_AUTOMATION");
  if (automation && std::wstring_view(automation) == L"1") return;
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  _wputenv_s(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  drop_browser_arguments_unless_automation();
  // The ports outlive every thread that uses them: every way out, this one included, ends the
  // process without tearing them down.
  static lidward::win::WinInputProbe input;
  static lidward::win::GdiScreenCapture screen;
  static lidward::win::WinWorkstation workstation;
  static lidward::win::WinProcessRunner processes;
  static lidward::win::ShellOpener opener;
  static lidward::RealClock clock;
  static lidward::win::DpapiSecretStore secrets;

  const lidward::Platform platform{input, screen, workstation, processes, opener, secrets, clock};
  lidward::shell::win32::Options options;
  options.webview.emplace();
  options.opener = &opener;
  // Without a web view the close button and the tray's "退出" would reach no one: the program
  // answers them as the page does, by closing.
  options.page_answer = [](std::string_view event) -> std::optional<std::string> {
    if (event == "window_close_requested" || event == "tray_exit_ad") return "close_window";
    return std::nullopt;
  };
  lidward::shell::win32::Win32Backend backend(std::move(options));
  lidward::exit_process(lidward::run(backend, platform));
}
