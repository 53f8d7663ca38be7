#include "shell/win32/webview2_loader.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "platform/windows/win_adapters.h"
#include "platform/windows/win_handles.h"
#include "support/os_error.h"
#include "support/text.h"

namespace lidward::shell::win32 {

// The Evergreen runtime's own id (stable), then Edge's preview channels, whose installs serve as
// runtimes too.
const std::array<RuntimeChannel, 4> kRuntimeChannels{{
    {"stable", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
}};

namespace {

constexpr wchar_t kClientStateKey[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr wchar_t kFolderValue[] = L"EBWebView";
constexpr wchar_t kRuntimeDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";

std::string narrow(std::wstring_view w) {
  return utf16_to_utf8(std::u16string(w.begin(), w.end())).value_or("?");
}

bool is_file(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring join(std::wstring folder, std::wstring_view name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + std::wstring(name);
}

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::optional<std::wstring> read_folder_value(HKEY root, const wchar_t* client_id) {
  return win::RegKey::open(root, std::wstring(kClientStateKey) + client_id,
                           KEY_QUERY_VALUE | KEY_WOW64_32KEY)
      .text(kFolderValue);
}

// The version is the folder's last component.
std::optional<RuntimeVersion> version_of_folder(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const size_t slash = folder.find_last_of(L"\\/");
  return parse_runtime_version(slash == std::wstring::npos ? folder : folder.substr(slash + 1));
}

// Considers one folder; fills `best_old` with the newest too-old version seen.
std::optional<FoundRuntime> consider(const std::wstring& folder, std::string where,
                                     std::optional<RuntimeVersion>& best_old, std::string& looked) {
  looked += (looked.empty() ? "" : "; ") + where + " -> " + narrow(folder);
  const std::optional<RuntimeVersion> v = version_of_folder(folder);
  const std::wstring dll = join(folder, kRuntimeDll);
  if (!v || !is_file(dll)) {
    looked += " (no runtime there)";
    return std::nullopt;
  }
  if (*v < kMinimumRuntime) {
    looked += " (version " + runtime_version_text(*v) + ")";
    if (!best_old || *best_old < *v) best_old = v;
    return std::nullopt;
  }
  return FoundRuntime{folder, dll, *v, std::move(where)};
}

// The options the environment is created with: nothing but the version this host targets.
class EnvironmentOptions final : public ComObject<wv2::ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    return give(arguments_, v);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override {
    arguments_ = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(language_, v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override {
    language_ = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    return give(target_, v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
    target_ = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override {
    sso_ = v;
    return S_OK;
  }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_string(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_ = kTargetBrowserVersion;
  BOOL sso_ = FALSE;
};

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion v{};
  size_t part = 0;
  bool digit = false;
  unsigned long long n = 0;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      n = n * 10 + static_cast<unsigned>(c - L'0');
      if (n > 0xFFFFFFFFull) return std::nullopt;
      digit = true;
    } else if (c == L'.' && digit && part < 3) {
      v[part++] = static_cast<unsigned>(n);
      n = 0;
      digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digit || part != 3) return std::nullopt;
  v[3] = static_cast<unsigned>(n);
  return v;
}

std::string runtime_version_text(const RuntimeVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  // A Win32 code wrapped as an HRESULT reads best as that code.
  const DWORD plain =
      HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
  return std::string(code) + ": " +
         os_error_text(std::error_code(static_cast<int>(plain), std::system_category()));
}

std::string LoadFailure::log_text() const {
  return "webview2: " + detail + " (HRESULT " + hresult_text(hr) + ")";
}

std::wstring LoadFailure::user_text() const {
  std::wstring what;
  switch (kind) {
    case Kind::NoRuntime:
      what = L"这台电脑上没有找到 Microsoft Edge WebView2 运行时，控制界面无法显示。";
      break;
    case Kind::TooOld: {
      const std::wstring v = win::widen(version);
      what = L"这台电脑上的 Microsoft Edge WebView2 运行时版本（" + v + L"）过旧，需要 " +
             std::wstring(kTargetBrowserVersion) + L" 或更新的版本，控制界面无法显示。";
      break;
    }
    case Kind::Failed:
      what = L"Microsoft Edge WebView2 运行时未能启动（错误代码 " +
             win::widen(hresult_text(hr).substr(0, 10)) + L"），控制界面无法显示。";
      break;
  }
  return what +
         L"\n\n请安装（或重新安装）Microsoft Edge WebView2 运行时后重新启动本程序："
         L"\nhttps://developer.microsoft.com/microsoft-edge/webview2/"
         L"\n\n托盘图标仍然可用：布防、撤防照常工作。";
}

std::wstring user_data_folder(const LoaderSettings& settings) {
  if (!settings.user_data_folder.empty()) return settings.user_data_folder;
  std::wstring base;
  if (const wchar_t* v = _wgetenv(L"LOCALAPPDATA"); v && *v) {
    base = v;
  } else {
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) && known) {
      base = known;
    }
    CoTaskMemFree(known);
  }
  if (base.empty()) base = L".";
  return join(join(base, L"lidward"), L"WebView2");
}

std::optional<FoundRuntime> find_runtime(const LoaderSettings& settings, LoadFailure* why) {
  std::optional<RuntimeVersion> best_old;
  std::string looked;
  if (!settings.runtime_folder.empty()) {
    if (auto r = consider(settings.runtime_folder, "folder", best_old, looked)) return r;
  } else {
    const struct {
      HKEY root;
      const char* name;
    } roots[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};
    for (const RuntimeChannel& channel : kRuntimeChannels) {
      for (const auto& root : roots) {
        std::optional<std::wstring> folder = read_folder_value(root.root, channel.client_id);
        if (!folder) continue;
        if (auto r =
                consider(*folder, std::string(root.name) + " " + channel.name, best_old, looked)) {
          return r;
        }
      }
    }
  }
  if (why) {
    if (best_old) {
      *why =
          LoadFailure{LoadFailure::Kind::TooOld, HRESULT_FROM_WIN32(ERROR_PRODUCT_VERSION),
                      "the WebView2 runtime " + runtime_version_text(*best_old) +
                          " is older than " + runtime_version_text(kMinimumRuntime) + ": " + looked,
                      runtime_version_text(*best_old)};
    } else {
      *why = LoadFailure{LoadFailure::Kind::NoRuntime,
                         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                         looked.empty() ? "no WebView2 runtime is registered (EdgeUpdate "
                                          "ClientState, HKLM and HKCU, every channel)"
                                        : "no usable WebView2 runtime: " + looked,
                         {}};
    }
  }
  return std::nullopt;
}

void create_environment(const LoaderSettings& settings, EnvironmentDone done) {
  const std::wstring data = user_data_folder(settings);
  std::error_code ec;
  // A folder that cannot be made is the runtime's to report.
  std::filesystem::create_directories(std::filesystem::path(data), ec);

  auto give_up = [&done](LoadFailure::Kind kind, HRESULT hr, std::string detail) {
    LoadFailure f{kind, FAILED(hr) ? hr : E_FAIL, std::move(detail), {}};
    done(nullptr, &f);
  };
  auto last_error = [] { return HRESULT_FROM_WIN32(GetLastError()); };
  // The completion, on this thread's message loop.
  auto completion = [done](std::string what) {
    return make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [done, what](HRESULT hr, wv2::ICoreWebView2Environment* env) {
          if (SUCCEEDED(hr) && env) {
            done(ComPtr<wv2::ICoreWebView2Environment>(env), nullptr);
          } else {
            LoadFailure f{LoadFailure::Kind::Failed,
                          FAILED(hr) ? hr : E_POINTER,
                          "the environment could not be created through " + what,
                          {}};
            done(nullptr, &f);
          }
          return S_OK;
        });
  };
  ComPtr<wv2::ICoreWebView2EnvironmentOptions> options = make_com<EnvironmentOptions>();

  const std::wstring beside = join(
      settings.program_folder.empty() ? program_folder() : settings.program_folder, kLoaderDll);
  if (is_file(beside)) {
    const std::string what = narrow(beside);
    win::Library loader = win::Library::load(beside, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto fn = loader.entry<wv2::CreateCoreWebView2EnvironmentWithOptionsFn>(wv2::kLoaderExport);
    if (!fn) {
      return give_up(LoadFailure::Kind::Failed, last_error(),
                     "cannot use " + what + " (" + wv2::kLoaderExport + ")");
    }
    const HRESULT hr = fn(nullptr, data.c_str(), options.get(), completion(what).get());
    if (FAILED(hr)) {
      give_up(hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? LoadFailure::Kind::NoRuntime
                                                             : LoadFailure::Kind::Failed,
              hr, "WebView2Loader.dll beside the program refused: " + what);
      return;
    }
    loader.keep();  // the environment's completion and the runtime it starts run its code
    return;
  }

  LoadFailure why;
  std::optional<FoundRuntime> runtime = find_runtime(settings, &why);
  if (!runtime) return done(nullptr, &why);
  const std::string what = narrow(runtime->dll) + " (" + runtime->where + ", " +
                           runtime_version_text(runtime->version) + ")";
  win::Library client = win::Library::load(runtime->dll, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!client) return give_up(LoadFailure::Kind::Failed, last_error(), "cannot load " + what);
  auto fn = client.entry<wv2::CreateWebViewEnvironmentWithOptionsInternalFn>(wv2::kRuntimeExport);
  if (!fn) {
    return give_up(LoadFailure::Kind::Failed, last_error(),
                   what + " has no " + wv2::kRuntimeExport);
  }
  const HRESULT hr = fn(true, 0, data.c_str(), options.get(), completion(what).get());
  if (FAILED(hr)) {
    give_up(LoadFailure::Kind::Failed, hr, what + " refused to create the environment");
    return;
  }
  client.keep();  // the environment it makes lives in its code
}

}  // namespace lidward::shell::win32
