#pragma once
// Finding the WebView2 runtime and creating its environment, without the SDK's loader library:
// the installed runtime is found through the registry, its DLL loaded, and the environment made
// through its export; a WebView2Loader.dll beside the program is used instead when present.
#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/win32/com.h"
#include "shell/win32/webview2_abi.h"
#include "shell/win32/webview2_settings.h"

namespace lidward::shell::win32 {

// A runtime version "a.b.c.d".
using RuntimeVersion = std::array<unsigned, 4>;
inline constexpr RuntimeVersion kMinimumRuntime{86, 0, 616, 0};
// What the options object answers as the SDK version it targets: the oldest runtime it runs on.
inline constexpr wchar_t kTargetBrowserVersion[] = L"86.0.616.0";

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);
std::string runtime_version_text(const RuntimeVersion& v);

// The registry's channels, in the order they are tried.
struct RuntimeChannel {
  const char* name;
  const wchar_t* client_id;
};
extern const std::array<RuntimeChannel, 4> kRuntimeChannels;

// Why there is no web view.
struct LoadFailure {
  enum class Kind { NoRuntime, TooOld, Failed } kind = Kind::Failed;
  HRESULT hr = E_FAIL;
  std::string detail;   // for the log: where it looked, what failed
  std::string version;  // TooOld: the version found
  // The log line: detail, HRESULT and the system's text for it.
  std::string log_text() const;
  // What the user is told, in the page's language.
  std::wstring user_text() const;
};

// The runtime the registry (or the injected folder) points at.
struct FoundRuntime {
  std::wstring folder;
  std::wstring dll;  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  RuntimeVersion version{};
  std::string where;  // "HKLM stable", "folder", ...
};

// Looks in HKLM then HKCU for each channel in order (32-bit view, as the updater writes it),
// skipping entries whose folder has no runtime DLL or too old a version.
std::optional<FoundRuntime> find_runtime(const LoaderSettings& settings, LoadFailure* why);

// The folder the runtime keeps its profile in.
std::wstring user_data_folder(const LoaderSettings& settings);

// "0x80070002: The system cannot find the file specified. (os error 2)".
std::string hresult_text(HRESULT hr);

using EnvironmentDone =
    std::function<void(ComPtr<wv2::ICoreWebView2Environment> env, const LoadFailure* failure)>;

// Starts creating the environment on this thread (COM initialised apartment-threaded); `done`
// is called exactly once, later, from this thread's message loop, or at once when nothing could
// be started.
void create_environment(const LoaderSettings& settings, EnvironmentDone done);

}  // namespace lidward::shell::win32
