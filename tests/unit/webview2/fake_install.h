#pragma once
// Installing the fake runtime into the test prefix the way the real one is installed: the DLL
// under <folder>\<version>\EBWebView\x64\ and the EdgeUpdate ClientState value pointing at
// <folder>\<version>; and the test's hand on the page through the fake's control export.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "shell/win32/webview2_loader.h"
#include "support/paths.h"

namespace fake {

namespace fs = std::filesystem;
using nlohmann::json;
namespace w = lidward::shell::win32;

inline fs::path exe_dir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

// Built beside the tests, in a folder of its own so that no program finds it by accident.
inline fs::path built_dll() { return exe_dir() / "fake-webview2" / "EmbeddedBrowserWebView.dll"; }

inline fs::path fresh_temp_dir(const std::string& stem) {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / lidward::to_path(stem + "-" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

inline std::wstring client_state_key(const w::RuntimeChannel& c) {
  return std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + c.client_id;
}

inline void set_folder_value(HKEY root, const w::RuntimeChannel& channel,
                             const std::wstring& folder) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, client_state_key(channel).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
  ASSERT_EQ(RegSetValueExW(k, L"EBWebView", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(folder.c_str()), bytes),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// No runtime registered anywhere: every channel, both roots.
inline void clear_registry() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const w::RuntimeChannel& c : w::kRuntimeChannels) {
      HKEY k = nullptr;
      if (RegOpenKeyExW(root, client_state_key(c).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        &k) == ERROR_SUCCESS) {
        RegDeleteValueW(k, L"EBWebView");
        RegCloseKey(k);
      }
    }
  }
}

// One installed (fake) runtime of the given version; gone again with the object.
class Runtime {
 public:
  Runtime(HKEY root, const std::wstring& version,
          const w::RuntimeChannel& channel = w::kRuntimeChannels[0])
      : base_(fresh_temp_dir("lidward-fake-edge")), folder_(base_ / version) {
    const fs::path x64 = folder_ / "EBWebView" / "x64";
    fs::create_directories(x64);
    fs::copy_file(built_dll(), x64 / "EmbeddedBrowserWebView.dll");
    set_folder_value(root, channel, folder_.wstring());
  }
  ~Runtime() {
    // The DLL stays loaded in this process; the folder goes with the next clean-up of %TEMP%.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  const fs::path& folder() const { return folder_; }
  fs::path dll() const { return folder_ / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"; }

 private:
  fs::path base_;
  fs::path folder_;
};

// The page's side, through the fake loaded in this process under `module`.
inline json control(const json& request, const wchar_t* module = L"EmbeddedBrowserWebView.dll") {
  HMODULE m = GetModuleHandleW(module);
  if (!m) return {{"error", "the fake runtime is not loaded"}};
  using Fn = const char* (*)(const char*);
  auto fn =
      reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, "FakeWebView2_Control")));
  if (!fn) return {{"error", "no control export"}};
  return json::parse(fn(request.dump().c_str()));
}

// The page of a program in another process, through the fake's pipe: the program inherits
// LIDWARD_FAKE_WEBVIEW2_PIPE, and the fake opens it once the program asks for its environment.
class PagePipe {
 public:
  PagePipe() = default;
  ~PagePipe() { close(); }
  PagePipe(const PagePipe&) = delete;
  PagePipe& operator=(const PagePipe&) = delete;

  // Pumps this thread's messages meanwhile: the program may be sending to a window of the test
  // (a tray of its own) before it gets that far.
  bool connect(const std::wstring& name, std::chrono::milliseconds limit) {
    close();
    const auto end = std::chrono::steady_clock::now() + limit;
    while ((h_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr)) == INVALID_HANDLE_VALUE &&
           std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return h_ != INVALID_HANDLE_VALUE;
  }
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    unread_.clear();
  }

  // One request, one answer (see the fake's control()).
  json ask(const json& request) {
    const std::string out = request.dump() + "\n";
    DWORD put = 0;
    if (!WriteFile(h_, out.data(), static_cast<DWORD>(out.size()), &put, nullptr)) {
      return {{"error", "the pipe is gone"}};
    }
    // Whole chunks: an alarm's answer carries a screenshot of some megabytes.
    size_t nl;
    while ((nl = unread_.find('\n')) == std::string::npos) {
      char chunk[1 << 16];
      DWORD got = 0;
      if (!ReadFile(h_, chunk, sizeof chunk, &got, nullptr) || got == 0) {
        unread_.clear();
        return {{"error", "the pipe is gone"}};
      }
      unread_.append(chunk, got);
    }
    const std::string in = unread_.substr(0, nl);
    unread_.erase(0, nl + 1);
    return json::parse(in, nullptr, false);  // a broken line reads as a discarded value
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string unread_;
};

}  // namespace fake
