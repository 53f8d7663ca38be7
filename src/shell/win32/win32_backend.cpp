#include "shell/win32/win32_backend.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

namespace lidward::shell::win32 {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;     // drain the task queue
constexpr UINT kTrayCallback = WM_APP + 2;  // the notification icon's messages
constexpr UINT kTrayIconId = 1;
constexpr UINT kFirstMenuCommand = 100;
// A call from another thread gives up waiting for the UI thread after this long (it is busy, for
// example capturing the screen while arming); the operation still runs, its result is unknown.
constexpr auto kCrossThreadWait = std::chrono::seconds(10);

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

class AppImpl;

class MainWindow final : public Window {
 public:
  MainWindow(AppImpl& app, std::string label) : app_(app), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  bool hide() override;
  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool restore() override;
  void on_event(std::function<void(WindowEvent&)> hook) override;

  HWND hwnd = nullptr;
  std::function<void(WindowEvent&)> hook;  // UI thread only

 private:
  AppImpl& app_;
  std::string label_;
};

class AppImpl final : public Win32App, public std::enable_shared_from_this<AppImpl> {
 public:
  AppImpl(Application application, Options options)
      : application_(std::move(application)), options_(std::move(options)) {}

  // --- App ---
  bool emit(std::string_view event, const Json& payload) override {
    std::string name(event);
    Json copy = payload;
    // Posted even from the UI thread, so events keep their order with those of other threads.
    return post([this, name = std::move(name), copy = std::move(copy)] {
      if (options_.event_sink) options_.event_sink(name, copy);
    });
  }
  std::shared_ptr<Window> window(std::string_view label) override {
    if (main_ && main_->label() == label) return main_;
    return nullptr;
  }
  Result<void> create_tray(TrayConfig config) override {
    std::optional<Result<void>> r = call([&] { return build_tray(std::move(config)); });
    return r ? *r : Result<void>(fail("the UI thread did not answer"));
  }
  [[noreturn]] void exit(int code) override {
    remove_tray();
    std::fflush(nullptr);
    // No teardown of globals: detached monitor and alarm threads may still be running.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);
  }
  StateRegistry& state() override { return *application_.states; }

  // --- Win32App ---
  InvokeOutcome invoke(std::string_view command, const Json& args) override {
    std::string name(command);
    std::optional<InvokeOutcome> r = call([&] {
      return dispatch_command(application_.context, application_.handler, name, args,
                              self_handle());
    });
    return r ? std::move(*r) : InvokeOutcome{false, nullptr, "the UI thread did not answer"};
  }
  uintptr_t main_hwnd() const override {
    return reinterpret_cast<uintptr_t>(main_ ? main_->hwnd : nullptr);
  }
  uintptr_t tray_hwnd() const override { return reinterpret_cast<uintptr_t>(message_hwnd_); }
  unsigned tray_callback_message() const override { return kTrayCallback; }
  void quit(int code) override {
    post([code] { PostQuitMessage(code); });
  }

  // --- backend side ---
  Result<void> create_windows() {
    ui_thread_ = GetCurrentThreadId();
    HINSTANCE inst = GetModuleHandleW(nullptr);
    icon_ = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0,
                                          LR_DEFAULTSIZE | LR_SHARED));
    const std::wstring msg_class = options_.window_class + L".messages";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &AppImpl::message_proc;
    wc.hInstance = inst;
    wc.lpszClassName = msg_class.c_str();
    RegisterClassExW(&wc);
    message_hwnd_ = CreateWindowExW(0, msg_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, inst, this);
    if (!message_hwnd_) return fail("cannot create the message window");
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    const WindowConfig& cfg = application_.context.main_window;
    WNDCLASSEXW mc{};
    mc.cbSize = sizeof mc;
    mc.style = CS_HREDRAW | CS_VREDRAW;
    mc.lpfnWndProc = &AppImpl::main_proc;
    mc.hInstance = inst;
    mc.hIcon = icon_;
    mc.hIconSm = icon_;
    mc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    mc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    mc.lpszClassName = options_.window_class.c_str();
    RegisterClassExW(&mc);

    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    if (cfg.decorations) {
      if (cfg.closable) style |= WS_SYSMENU;
      if (cfg.minimizable) style |= WS_MINIMIZEBOX;
      if (cfg.resizable) style |= WS_THICKFRAME | (cfg.maximizable ? WS_MAXIMIZEBOX : 0);
    } else {
      style = WS_POPUP | WS_CLIPCHILDREN;
    }
    // Logical pixels: the client area grows with the system's scale factor.
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    RECT r{0, 0, MulDiv(cfg.width, dpi, 96), MulDiv(cfg.height, dpi, 96)};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (cfg.centered) {
      RECT work{};
      if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      }
      x = work.left + (work.right - work.left - w) / 2;
      y = work.top + (work.bottom - work.top - h) / 2;
    }
    main_ = std::make_shared<MainWindow>(*this, cfg.label);
    const std::wstring title = widen(cfg.title);
    main_->hwnd = CreateWindowExW(0, options_.window_class.c_str(), title.c_str(), style, x, y, w,
                                  h, nullptr, nullptr, inst, this);
    if (!main_->hwnd) {
      main_.reset();
      return fail("cannot create the main window");
    }
    if (cfg.visible) {
      ShowWindow(main_->hwnd, cfg.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
      UpdateWindow(main_->hwnd);
      if (cfg.focused) SetForegroundWindow(main_->hwnd);
    }
    return success();
  }

  Result<void> run_setup() {
    if (!application_.setup) return success();
    return application_.setup(self_handle());
  }

  int loop() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
      if (got == -1) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    remove_tray();
    return static_cast<int>(msg.wParam);
  }

  AppHandle self_handle() { return shared_from_this(); }

  // Runs fn on the UI thread; from another thread, waits for it (bounded). Nothing when the UI
  // thread cannot be reached or did not answer in time.
  template <class F>
  auto call(F&& fn) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    if (GetCurrentThreadId() == ui_thread_) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> done = task->get_future();
    if (!post([task] { (*task)(); })) return std::nullopt;
    if (done.wait_for(kCrossThreadWait) != std::future_status::ready) return std::nullopt;
    return done.get();
  }

  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_mu_);
      if (!message_hwnd_) return false;
      tasks_.push_back(std::move(task));
    }
    return PostMessageW(message_hwnd_, kRunTasks, 0, 0) != 0;
  }

  void window_event(WindowEvent& ev) {
    if (main_ && main_->hook) main_->hook(ev);
  }

 private:
  static AppImpl* self_of(HWND hwnd, UINT msg, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<AppImpl*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      return self;
    }
    return reinterpret_cast<AppImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }

  static LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    AppImpl* self = self_of(hwnd, msg, lp);
    if (self && msg == WM_CLOSE) {
      // The title bar's button, Alt+F4 and the taskbar's close all arrive here.
      WindowEvent ev(WindowEventKind::CloseRequested);
      self->window_event(ev);
      if (!ev.close_prevented()) DestroyWindow(hwnd);
      return 0;
    }
    if (self && msg == WM_DESTROY && self->main_ && self->main_->hwnd == hwnd) {
      self->main_->hwnd = nullptr;
      PostQuitMessage(0);  // the last window has gone
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    AppImpl* self = self_of(hwnd, msg, lp);
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == kRunTasks) {
      self->run_tasks();
      return 0;
    }
    if (msg == kTrayCallback) {
      const UINT mouse = LOWORD(lp);
      if ((mouse == WM_LBUTTONUP && self->tray_->menu_on_left_click) ||
          (mouse == WM_RBUTTONUP && self->tray_->menu_on_right_click)) {
        self->open_menu();
      }
      return 0;
    }
    if (self->taskbar_created_ && msg == self->taskbar_created_ && self->tray_) {
      self->add_icon();  // the notification area was restarted
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void run_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(tasks_mu_);
      batch.swap(tasks_);
    }
    for (auto& t : batch) t();
  }

  Result<void> build_tray(TrayConfig config) {
    if (tray_) return fail("the tray icon exists already");
    HMENU menu = CreatePopupMenu();
    if (!menu) return fail("cannot create the tray menu");
    for (size_t i = 0; i < config.menu.size(); ++i) {
      const MenuItem& item = config.menu[i];
      BOOL ok;
      if (item.separator) {
        ok = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else {
        const std::wstring label = widen(item.label);
        ok = AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                         kFirstMenuCommand + i, label.c_str());
      }
      if (!ok) {
        DestroyMenu(menu);
        return fail("cannot create the tray menu item " + item.id);
      }
    }
    menu_ = menu;
    tray_ = std::move(config);
    if (!add_icon()) {
      DestroyMenu(menu_);
      menu_ = nullptr;
      tray_.reset();
      return fail("cannot register the tray icon");
    }
    return success();
  }

  bool add_icon() {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = message_hwnd_;
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_MESSAGE | NIF_TIP;
    nid.uCallbackMessage = kTrayCallback;
    if (tray_->use_app_icon && icon_) {
      nid.uFlags |= NIF_ICON;
      nid.hIcon = icon_;
    }
    const std::wstring tip = widen(tray_->tooltip);
    wcsncpy(nid.szTip, tip.c_str(), sizeof nid.szTip / sizeof nid.szTip[0] - 1);
    icon_added_ = Shell_NotifyIconW(NIM_ADD, &nid) != 0;
    return icon_added_;
  }

  void remove_tray() {
    if (!icon_added_.exchange(false)) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = message_hwnd_;
    nid.uID = kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &nid);
  }

  void open_menu() {
    POINT pt{};
    GetCursorPos(&pt);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(message_hwnd_);
    const UINT cmd = static_cast<UINT>(TrackPopupMenu(
        menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, message_hwnd_,
        nullptr));
    PostMessageW(message_hwnd_, WM_NULL, 0, 0);
    if (cmd < kFirstMenuCommand || !tray_) return;
    const size_t index = cmd - kFirstMenuCommand;
    if (index >= tray_->menu.size() || tray_->menu[index].separator) return;
    if (tray_->on_menu) tray_->on_menu(self_handle(), tray_->menu[index].id);
  }

  Application application_;
  Options options_;
  DWORD ui_thread_ = 0;
  HWND message_hwnd_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  std::shared_ptr<MainWindow> main_;
  std::optional<TrayConfig> tray_;
  HMENU menu_ = nullptr;
  std::atomic<bool> icon_added_{false};
  std::mutex tasks_mu_;
  std::deque<std::function<void()>> tasks_;
};

bool MainWindow::hide() {
  return app_.call([this] { return hwnd && (ShowWindow(hwnd, SW_HIDE), true); }).value_or(false);
}
bool MainWindow::show() {
  return app_.call([this] { return hwnd && (ShowWindow(hwnd, SW_SHOW), true); }).value_or(false);
}
bool MainWindow::unminimize() {
  return app_
      .call([this] {
        if (!hwnd) return false;
        if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
        return true;
      })
      .value_or(false);
}
bool MainWindow::set_focus() {
  return app_.call([this] { return hwnd && SetForegroundWindow(hwnd) != 0; }).value_or(false);
}
bool MainWindow::restore() {
  return app_.call([this] { return hwnd && (ShowWindow(hwnd, SW_RESTORE), true); })
      .value_or(false);
}
void MainWindow::on_event(std::function<void(WindowEvent&)> h) {
  app_.call([this, &h] {
    hook = std::move(h);
    return true;
  });
}

}  // namespace

Win32Backend::Win32Backend(Options options) : options_(std::move(options)) {}
Win32Backend::~Win32Backend() = default;

void Win32Backend::on_started(std::function<void(const std::shared_ptr<Win32App>&)> hook) {
  on_started_ = std::move(hook);
}

Result<int> Win32Backend::run(Application application) {
  auto app = std::make_shared<AppImpl>(std::move(application), options_);
  if (Result<void> r = app->create_windows(); !r) return fail(r.error());
  if (Result<void> r = app->run_setup(); !r) return fail(r.error());
  if (on_started_) on_started_(app);
  return app->loop();
}

}  // namespace lidward::shell::win32
