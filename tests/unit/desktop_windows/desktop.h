#pragma once
// Helpers for tests that act on the X display Wine draws on: the X tools run as Unix programs
// (Wine starts them from their Z: path), and effects are awaited by polling, never by sleeping.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace desktop {

inline bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline bool have_tool(const wchar_t* name) {
  std::wstring path = std::wstring(L"Z:\\usr\\bin\\") + name;
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

#define DESKTOP_REQUIRE(tool)                                                  \
  do {                                                                         \
    if (!desktop::under_wine() || !desktop::have_tool(L## #tool))              \
      GTEST_SKIP() << "needs Wine on an X display with /usr/bin/" << #tool;    \
  } while (0)

// Runs an X tool ("xdotool mousemove 10 20") to its end. Wine gives no process handle for a Unix
// program, so there is nothing to wait on: the tool runs under a shell that leaves a mark in /tmp
// once it is done, and the mark is waited for. Without that wait two calls could run out of order.
// The tool's exit status does not cross into Wine.
inline void x_tool(const std::wstring& command) {
  std::random_device rd;
  const std::wstring mark =
      L"/tmp/lidward-x-tool-" + std::to_wstring(rd()) + L"-" + std::to_wstring(rd());
  // The tool's words reach it as they are ("xsetroot -solid #204080"): the shell runs "$@".
  std::wstring line = L"Z:\\bin\\sh -c \"\\\"$@\\\"; : >" + mark + L"\" sh /usr/bin/" + command;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi))
      << "cannot start " << std::string(command.begin(), command.end());
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  std::wstring seen = L"Z:" + mark;
  for (wchar_t& c : seen) {
    if (c == L'/') c = L'\\';
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool done = false;
  while (!(done = GetFileAttributesW(seen.c_str()) != INVALID_FILE_ATTRIBUTES) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  DeleteFileW(seen.c_str());
  EXPECT_TRUE(done) << std::string(command.begin(), command.end()) << " did not finish in 10 s";
}

// Pumps this thread's messages while waiting for the condition; false on timeout.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A borderless top-most window in one solid colour.
class ColourWindow {
 public:
  ColourWindow(int x, int y, int w, int h, COLORREF colour) {
    brush_ = CreateSolidBrush(colour);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush_;
    wc.lpszClassName = L"LidwardTestColour";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"lidward test", WS_POPUP, x, y, w,
                            h, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
  }
  ~ColourWindow() {
    DestroyWindow(hwnd_);
    DeleteObject(brush_);
  }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  HWND hwnd() const { return hwnd_; }

 private:
  HBRUSH brush_ = nullptr;
  HWND hwnd_ = nullptr;
};

}  // namespace desktop
