#pragma once
// Helpers for tests that act on the X display Wine draws on: the X tools run as Unix programs
// (Wine starts them from their Z: path), and effects are awaited by polling, never by sleeping.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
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

// A top-level control (an edit control by default, else a static one, which opens no menu on a
// right click), always on top, on a thread of its own that waits for its messages as a
// program's would: Wine reads the X events of a window on the window's thread, and one that is
// slow to read them merges pointer motions that came close together.
class FrontWindow {
 public:
  enum class Kind { Edit, Plain };
  FrontWindow(int x, int y, int w, int h, Kind kind = Kind::Edit)
      : x_(x), y_(y), w_(w), h_(h), kind_(kind) {
    std::promise<HWND> made;
    std::future<HWND> made_future = made.get_future();
    thread_ = std::thread([this, &made] {
      const bool edit = kind_ == Kind::Edit;
      HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, edit ? L"EDIT" : L"STATIC", L"",
                                  WS_POPUP | WS_VISIBLE | WS_BORDER | (edit ? ES_MULTILINE : 0), x_,
                                  y_, w_, h_, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      thread_id_ = GetCurrentThreadId();
      made.set_value(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    });
    hwnd_ = made_future.get();
  }
  ~FrontWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  FrontWindow(const FrontWindow&) = delete;
  FrontWindow& operator=(const FrontWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  POINT centre() const { return POINT{x_ + w_ / 2, y_ + h_ / 2}; }
  // In front with the keyboard focus: Wine gives a window without a frame the X focus when it
  // is clicked.
  bool focus() {
    SetForegroundWindow(hwnd_);
    x_tool(L"xdotool mousemove " + std::to_wstring(centre().x) + L" " +
           std::to_wstring(centre().y) + L" click 1");
    return wait_for([&] { return GetForegroundWindow() == hwnd_; });
  }
  std::wstring text() const {
    wchar_t buf[256] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(hwnd_, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf),
                        SMTO_ABORTIFHUNG, 5000, &n);
    return std::wstring(buf, n);
  }

 private:
  int x_, y_, w_, h_;
  Kind kind_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
  DWORD thread_id_ = 0;
};

// Wine's Notepad, the other program in front: Wine hands raw input and the low-level hooks only
// what reaches one of its windows. Ended with the test.
class Notepad {
 public:
  Notepad() {
    std::wstring line = L"notepad.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi_)) {
      return;
    }
    wait_for([&] {
      HWND w = FindWindowW(L"Notepad", nullptr);
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (w && pid == pi_.dwProcessId && IsWindowVisible(w)) hwnd_ = w;
      return hwnd_ != nullptr;
    });
    if (!hwnd_) return;
    SetWindowPos(hwnd_, nullptr, 100, 100, 700, 500, SWP_NOZORDER);
    edit_ = FindWindowExW(hwnd_, nullptr, L"Edit", nullptr);
  }
  ~Notepad() {
    if (!pi_.hProcess) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 10000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  Notepad(const Notepad&) = delete;
  Notepad& operator=(const Notepad&) = delete;

  bool ready() const { return edit_ != nullptr; }
  // In front and with the X input focus. Without a window manager the two part ways: a window
  // that takes the foreground may or may not take the X focus with it.
  // Tried again until it stays: a window of another program may be on its way to the front.
  bool focus() {
    // The X window Wine made for it, as Wine's X11 driver names it.
    const auto xid = reinterpret_cast<uintptr_t>(GetPropW(hwnd_, L"__wine_x11_whole_window"));
    const auto in_front = [&] { return GetForegroundWindow() == hwnd_; };
    for (int attempt = 0; attempt < 20; ++attempt) {
      SetForegroundWindow(hwnd_);
      if (xid) x_tool(L"xdotool windowfocus " + std::to_wstring(xid));
      if (wait_for(in_front, std::chrono::milliseconds(500)) &&
          !wait_for([&] { return !in_front(); }, std::chrono::milliseconds(200))) {
        return true;
      }
    }
    return false;
  }
  POINT centre() const {
    RECT r{};
    GetWindowRect(edit_, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  std::wstring text() const {
    wchar_t buf[256] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(edit_, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf),
                        SMTO_ABORTIFHUNG, 5000, &n);
    return std::wstring(buf, n);
  }
  bool shows(const std::wstring& expected) {
    return wait_for([&] { return text() == expected; }, std::chrono::seconds(5));
  }
  // A message with no pointer in it to Notepad's edit control, answered within five seconds.
  LRESULT edit_message(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(edit_, msg, wp, lp, SMTO_ABORTIFHUNG, 5000, &answer);
    return static_cast<LRESULT>(answer);
  }
  void set_text(const std::wstring& text) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
  }
  void clear() {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, 5000,
                        &ignored);
  }

 private:
  PROCESS_INFORMATION pi_{};
  HWND hwnd_ = nullptr;
  HWND edit_ = nullptr;
};

inline std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace desktop
