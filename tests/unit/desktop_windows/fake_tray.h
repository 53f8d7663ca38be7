#pragma once
// A notification area of the test's own, under Wine: Wine's Shell_NotifyIcon hands each call to
// the first top-level "Shell_TrayWnd" window as WM_COPYDATA (dwData: the NIM_ message) and returns
// that window's answer. Topmost, ours comes before Explorer's, so a test decides whether the tray
// takes an icon and sees what each call shows.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktop {

class FakeTray {
 public:
  struct Call {
    DWORD message = 0;  // NIM_ADD, NIM_MODIFY, NIM_DELETE, ...
    UINT flags = 0;     // NIF_*
    std::wstring tip;
    UINT icon_width = 0, icon_height = 0;
    std::vector<char> icon_bits;  // the mask's bits, then the colour bitmap's
    bool taken = false;           // what the tray answered
  };

  explicit FakeTray(bool taking) : taking_(taking) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &FakeTray::proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"Shell_TrayWnd";
      RegisterClassW(&wc);  // a second tray of the same test finds the class there already
      hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0,
                              0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      ready.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    ready.get_future().wait();
  }
  ~FakeTray() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  FakeTray(const FakeTray&) = delete;
  FakeTray& operator=(const FakeTray&) = delete;

  // Whether it is ours that Shell_NotifyIcon finds.
  bool first() const { return FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr) == hwnd_; }
  void take(bool taking) { taking_ = taking; }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // What a taskbar says when it starts: every top-level window hears it.
  static void announce() {
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  }

  // The bits Wine sends for an icon, to tell which icon a call shows.
  static std::vector<char> bits_of(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return {};
    std::vector<char> out;
    for (HBITMAP b : {info.hbmMask, info.hbmColor}) {
      BITMAP bm{};
      if (!b || !GetObjectW(b, sizeof bm, &bm)) continue;
      const LONG n = (bm.bmPlanes * bm.bmWidth * bm.bmHeight * bm.bmBitsPixel + 15) / 16 * 2;
      std::vector<char> part(static_cast<size_t>(n));
      GetBitmapBits(b, n, part.data());
      out.insert(out.end(), part.begin(), part.end());
    }
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    return out;
  }

 private:
  // Wine's own layout of what it sends (dlls/shell32/systray.c), the icon's bits after it.
  // Wine 8 puts the icon's size after the balloon fields; Wine 10 puts it ahead of the tip, and
  // 16 bytes more come before the bits (both measured).
  struct Wine8NotifyData {
    LONG hwnd;
    UINT id;
    UINT flags;
    UINT callback_message;
    WCHAR tip[128];
    DWORD state;
    DWORD state_mask;
    WCHAR info[256];
    UINT timeout_or_version;
    WCHAR info_title[64];
    DWORD info_flags;
    GUID guid;
    UINT width;
    UINT height;
    UINT planes;
    UINT bpp;
  };
  struct Wine10NotifyHead {
    LONG hwnd;
    UINT id;
    UINT flags;
    UINT callback_message;
    UINT width;
    UINT height;
    UINT planes;
    UINT bpp;
    WCHAR tip[128];
  };
  static constexpr size_t kWine10HeadSize = 976;

  // The layout changed between Wine 8.0 and 10.0; which release brought it is not known here.
  static bool wine_puts_size_first() {
    using Version = const char*(CDECL*)();
    static const bool first = [] {
      HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
      auto* version = reinterpret_cast<Version>(
          reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "wine_get_version") : nullptr));
      return version && std::atoi(version()) >= 9;
    }();
    return first;
  }

  static void read_call(const COPYDATASTRUCT* cds, Call& call) {
    const char* data = static_cast<const char*>(cds->lpData);
    if (wine_puts_size_first()) {
      if (cds->cbData < kWine10HeadSize) return;
      Wine10NotifyHead d;
      std::memcpy(&d, data, sizeof d);
      call.flags = d.flags;
      call.tip.assign(d.tip, wcsnlen(d.tip, 128));
      call.icon_width = d.width;
      call.icon_height = d.height;
      call.icon_bits.assign(data + kWine10HeadSize, data + cds->cbData);
    } else if (cds->cbData >= sizeof(Wine8NotifyData)) {
      Wine8NotifyData d;
      std::memcpy(&d, data, sizeof d);
      call.flags = d.flags;
      call.tip.assign(d.tip, wcsnlen(d.tip, 128));
      call.icon_width = d.width;
      call.icon_height = d.height;
      call.icon_bits.assign(data + sizeof d, data + cds->cbData);
    }
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<FakeTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self) {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      Call call;
      call.message = static_cast<DWORD>(cds->dwData);
      call.taken = self->taking_.load();
      read_call(cds, call);
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(std::move(call));
      return self->calls_.back().taken ? TRUE : FALSE;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  std::atomic<bool> taking_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace desktop
