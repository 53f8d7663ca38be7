#include "shell/win32/win32_backend.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>
// After windows.h, which they need.
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/windows/win_adapters.h"
#include "platform/windows/win_handles.h"
#include "shell/page_rules.h"
#include "shell/win32/keyboard_hold.h"
#include "shell/win32/pointer_hold.h"
#include "shell/win32/webview2_host.h"
#include "support/env.h"
#include "support/log.h"
#include "support/text.h"

namespace lidward::shell::win32 {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;      // drain the task queue
constexpr UINT kTrayCallback = WM_APP + 2;  // the notification icon's messages
constexpr UINT kTrayIconId = 1;
constexpr UINT kFirstMenuCommand = 100;
constexpr int kAppIcon = 1;         // the program's icon resource
constexpr int kMessageMargin = 24;  // logical pixels around the no-runtime text

// The DPI of the monitor a window at `pt` lands on; the system's where the per-monitor call is
// missing (before Windows 8.1).
UINT dpi_at(POINT pt) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get_dpi = [] {
    win::Library shcore = win::Library::system(L"shcore.dll");
    auto fn = shcore.entry<GetDpiForMonitorFn>("GetDpiForMonitor");
    if (fn) shcore.keep();  // kept for the process, with the function
    return fn;
  }();
  UINT x = 0, y = 0;
  if (get_dpi && SUCCEEDED(get_dpi(MonitorFromPoint(pt, MONITOR_DEFAULTTOPRIMARY), 0, &x, &y)) &&
      x > 0) {
    return x;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void adjust_for_dpi(RECT& r, DWORD style, UINT dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust =
      win::entry_point<AdjustFn>(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
  if (!adjust || !adjust(&r, style, FALSE, 0, dpi)) AdjustWindowRectEx(&r, style, FALSE, 0);
}

// Addresses handed to the opener one after another, in the order the page gave them: two links
// clicked open in that order, as on Linux. The opener may wait for the desktop, so it runs on a
// thread of its own while there is something to open; the window never waits for it. The thread
// may outlive the application (a browser slow to start at exit): it holds the queue itself.
class OpeningQueue {
 public:
  explicit OpeningQueue(Opener* opener) { q_->opener = opener; }
  void add(std::string uri) {
    if (!q_->opener) return;
    std::lock_guard lock(q_->mu);
    q_->waiting.push_back(std::move(uri));
    if (q_->running) return;  // the running thread takes it in its turn
    try {
      std::thread(drain, q_).detach();
      q_->running = true;
    } catch (const std::system_error& e) {
      q_->waiting.clear();
      debug_log(std::string("no thread to open addresses on: ") + e.what());
    }
  }

 private:
  struct Queue {
    Opener* opener = nullptr;
    std::mutex mu;
    std::deque<std::string> waiting;
    bool running = false;
  };
  static void drain(const std::shared_ptr<Queue>& q) {
    std::unique_lock lock(q->mu);
    while (!q->waiting.empty()) {
      const std::string uri = std::move(q->waiting.front());
      q->waiting.pop_front();
      lock.unlock();
      if (Result<void> r = q->opener->open(uri); !r) {
        debug_log("opening " + uri + " failed: " + r.error());
      }
      lock.lock();
    }
    q->running = false;
  }
  std::shared_ptr<Queue> q_ = std::make_shared<Queue>();
};

// The common item dialog picking a folder, owned by `owner` (which it disables meanwhile). On a
// thread of its own apartment: the UI thread runs on while the owner looks, and what it was
// given to do meanwhile is not held up behind the dialog.
Result<std::optional<std::string>> choose_folder_over(HWND owner, std::string_view title,
                                                      std::string_view start) {
  struct Answer {
    Result<std::optional<std::string>> result = fail("the folder chooser did not answer");
  };
  Answer answer;
  std::thread([&answer, owner, t = win::widen(title), s = win::widen(start)] {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    IFileOpenDialog* dialog = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
    if (FAILED(hr) || !dialog) {
      answer.result = fail("这里没有文件夹选择对话框，请直接输入文件夹路径");
    } else {
      FILEOPENDIALOGOPTIONS options = 0;
      dialog->GetOptions(&options);
      dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      dialog->SetTitle(t.c_str());
      // A folder still to be made opens at the nearest one that is there.
      std::wstring at = s;
      while (!at.empty() && GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const size_t cut = at.find_last_of(L"\\/", at.size() > 1 ? at.size() - 2 : 0);
        at = cut == std::wstring::npos ? std::wstring() : at.substr(0, cut + 1);
      }
      IShellItem* folder = nullptr;
      if (!at.empty() && SUCCEEDED(SHCreateItemFromParsingName(at.c_str(), nullptr, IID_IShellItem,
                                                               reinterpret_cast<void**>(&folder)))) {
        dialog->SetFolder(folder);
        folder->Release();
      }
      hr = dialog->Show(owner);
      IShellItem* chosen = nullptr;
      PWSTR path = nullptr;
      if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        answer.result = std::optional<std::string>();
      } else if (FAILED(hr) || FAILED(dialog->GetResult(&chosen)) || !chosen ||
                 FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
        answer.result = fail("the folder chooser failed (HRESULT " +
                             std::to_string(static_cast<unsigned long>(hr)) + ")");
      } else {
        const std::wstring_view w(path);
        Result<std::string> utf8 = utf16_to_utf8(std::u16string(w.begin(), w.end()));
        answer.result = utf8 ? Result<std::optional<std::string>>(std::optional<std::string>(*utf8))
                             : Result<std::optional<std::string>>(fail(utf8.error()));
      }
      if (path) CoTaskMemFree(path);
      if (chosen) chosen->Release();
      dialog->Release();
    }
    if (SUCCEEDED(co)) CoUninitialize();
  }).join();
  return std::move(answer.result);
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
  bool shown() const override { return hwnd && IsWindowVisible(hwnd); }

  HWND hwnd = nullptr;
  std::function<void(WindowEvent&)> hook;  // UI thread only

 private:
  AppImpl& app_;
  std::string label_;
};

class AppImpl final : public Win32App, public std::enable_shared_from_this<AppImpl> {
 public:
  AppImpl(Application application, Options options)
      : application_(std::move(application)),
        options_(std::move(options)),
        keyboard_(options_.held_keys),
        pointer_(options_.held_buttons) {}

  // --- App ---
  bool emit(std::string_view event, const Json& payload) override {
    // Posted even from the UI thread, so events keep their order with those of other threads.
    return post([this, name = std::string(event), copy = payload] {
      if (options_.event_sink) options_.event_sink(name, copy);
      to_page(name, copy);
    });
  }
  std::shared_ptr<Window> window(std::string_view label) override {
    if (main_ && main_->label() == label) return main_;
    return nullptr;
  }
  Result<void> create_tray(TrayConfig config) override {
    std::optional<Result<void>> r = call(
        [this, config = std::move(config)]() mutable { return build_tray(std::move(config)); });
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
  Result<void> hold_keyboard(bool hold) override { return keyboard_.hold(hold); }
  // Our notification-area icon is Explorer's window: where the system says it is now, it keeps
  // its clicks, so the owner can still reach the tray's menu while armed.
  Result<void> hold_pointer(bool hold) override {
    std::optional<ScreenRect> icon;
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = message_hwnd_;
    id.uID = kTrayIconId;
    RECT r{};
    if (hold && icon_added_.load() && SUCCEEDED(Shell_NotifyIconGetRect(&id, &r))) {
      icon = ScreenRect{r.left, r.top, r.right, r.bottom};
    }
    return pointer_.hold(hold, icon);
  }
  // The icon, the tip and the greyed items follow. Kept while the notification area is missing,
  // and shown when it comes.
  Result<void> set_tray_state(const TrayState& state) override {
    if (!tray_built_.load()) return fail("there is no tray");
    if (!post([this, state] { apply_tray_state(state); })) return fail("the UI thread has ended");
    return success();
  }
  // A balloon from the tray icon.
  Result<void> notify(std::string_view title, std::string_view body) override {
    if (!icon_added_.load()) return fail("no tray icon to show a notification from");
    if (!post([this, t = std::string(title), b = std::string(body)] { show_balloon(t, b); })) {
      return fail("the UI thread has ended");
    }
    return success();
  }
  bool tray_available() override { return icon_added_.load(); }
  void watch_tray_host(std::function<void(bool)> changed) override {
    (void)call([this, changed = std::move(changed)]() mutable {
      tray_watcher_ = std::move(changed);
      return true;
    });
  }
  Result<std::optional<std::string>> choose_folder(std::string_view title,
                                                   std::string_view start) override {
    return choose_folder_over(main_ ? main_->hwnd : nullptr, title, start);
  }

  // --- Win32App ---
  InvokeOutcome invoke(std::string_view command, const Json& args) override {
    std::optional<InvokeOutcome> r =
        call([this, name = std::string(command), args = args] { return run_command(name, args); });
    return r ? std::move(*r) : InvokeOutcome{false, nullptr, "the UI thread did not answer"};
  }
  uintptr_t main_hwnd() const override {
    return reinterpret_cast<uintptr_t>(main_ ? main_->hwnd : nullptr);
  }
  uintptr_t tray_hwnd() const override { return reinterpret_cast<uintptr_t>(message_hwnd_); }
  unsigned tray_callback_message() const override { return kTrayCallback; }
  bool post_to_ui(std::function<void()> fn) override { return post(std::move(fn)); }
  void quit(int code) override {
    post([code] { PostQuitMessage(code); });
  }

  // --- backend side ---
  Result<void> create_windows() {
    ui_thread_ = GetCurrentThreadId();
    HINSTANCE inst = GetModuleHandleW(nullptr);
    icon_ = static_cast<HICON>(
        LoadImageW(inst, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    // The tray's size, not one scaled down by the notification area.
    const int small_w = GetSystemMetrics(SM_CXSMICON), small_h = GetSystemMetrics(SM_CYSMICON);
    small_icon_ = static_cast<HICON>(
        LoadImageW(inst, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON, small_w, small_h, LR_SHARED));
    for (const auto& [name, id] : options_.tray_icons) {
      if (auto* icon = static_cast<HICON>(
              LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_ICON, small_w, small_h, LR_SHARED))) {
        tray_icons_.emplace_back(name, icon);
      } else {
        debug_log("tray: no icon resource " + std::to_string(id) + " for " + name);
      }
    }
    const std::wstring msg_class = options_.window_class + L".messages";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &AppImpl::message_proc;
    wc.hInstance = inst;
    wc.lpszClassName = msg_class.c_str();
    RegisterClassExW(&wc);
    message_hwnd_ = CreateWindowExW(0, msg_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    inst, this);
    if (!message_hwnd_) return fail("cannot create the message window");
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    const WindowConfig& cfg = application_.context.main_window;
    WNDCLASSEXW mc{};
    mc.cbSize = sizeof mc;
    mc.style = CS_HREDRAW | CS_VREDRAW;
    mc.lpfnWndProc = &AppImpl::main_proc;
    mc.hInstance = inst;
    mc.hIcon = icon_;
    mc.hIconSm = small_icon_ ? small_icon_ : icon_;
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
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
      work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    // Logical pixels: the client area grows with the scale of the monitor the window opens on.
    const UINT dpi = dpi_at(POINT{(work.left + work.right) / 2, (work.top + work.bottom) / 2});
    RECT r{0, 0, MulDiv(cfg.width, static_cast<int>(dpi), 96),
           MulDiv(cfg.height, static_cast<int>(dpi), 96)};
    adjust_for_dpi(r, style, dpi);
    // Never taller or wider than the work area: a laptop at 150 % has fewer logical pixels than
    // the window asks for; the page scrolls what does not fit.
    const int w = static_cast<int>(std::min(r.right - r.left, work.right - work.left));
    const int h = static_cast<int>(std::min(r.bottom - r.top, work.bottom - work.top));
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (cfg.centered) {
      x = work.left + (work.right - work.left - w) / 2;
      y = work.top + (work.bottom - work.top - h) / 2;
    }
    main_ = std::make_shared<MainWindow>(*this, cfg.label);
    const std::wstring title = win::widen(cfg.title);
    main_->hwnd = CreateWindowExW(0, options_.window_class.c_str(), title.c_str(), style, x, y, w,
                                  h, nullptr, nullptr, inst, this);
    if (!main_->hwnd) {
      main_.reset();
      return fail("cannot create the main window");
    }
    // The taskbar's broadcast reaches top-level windows only, and an elevated one only when let.
    if (taskbar_created_) {
      ChangeWindowMessageFilterEx(main_->hwnd, taskbar_created_, MSGFLT_ALLOW, nullptr);
    }
    if (cfg.visible) {
      ShowWindow(main_->hwnd, cfg.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
      UpdateWindow(main_->hwnd);
      if (cfg.focused) SetForegroundWindow(main_->hwnd);
    }
    return success();
  }

  void start_webview() {
    if (!options_.webview || !main_) return;
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialised_ = SUCCEEDED(co);
    HostOptions host;
    host.loader = options_.webview->loader;
    host.start_path = "/" + application_.context.main_window.url;
    host.platform = Json{{"os", application_.context.os},
                         {"defaultPhotoFolder", application_.context.default_photo_folder}};
    host.dev_tools = options_.webview->dev_tools || env::automation();
    HostCallbacks cb;
    // The slow commands (a camera probe, a mail server) answer from a thread of their own.
    cb.command = [this](const BridgeMessage& m, std::function<void(InvokeOutcome)> answer) {
      std::weak_ptr<AppImpl> weak = weak_from_this();
      return answer_command(
          application_.context, application_.handler, m.cmd, m.args, self_handle(),
          [weak](std::function<void()> task) {
            auto self = weak.lock();
            return self && self->post(std::move(task));
          },
          std::move(answer));
    };
    cb.defer = [this](std::function<void()> task) { return post(std::move(task)); };
    cb.start_drag = [this] { start_drag(); };
    cb.open_elsewhere = [this](const std::string& uri) { open_elsewhere(uri); };
    cb.failed = [this](const LoadFailure& f, std::vector<std::string> undelivered) {
      page_failed(f, std::move(undelivered));
    };
    host_ = std::make_unique<WebViewHost>(main_->hwnd, std::move(host), std::move(cb));
    if (FAILED(co)) {
      page_failed(
          {LoadFailure::Kind::Failed, co, "COM could not be initialised for the web view", {}}, {});
      return;
    }
    host_->start();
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
    {
      std::lock_guard lock(tasks_mu_);
      loop_done_ = true;  // nothing posted from now on would ever run
    }
    remove_tray();
    host_.reset();
    if (com_initialised_) CoUninitialize();
    return static_cast<int>(msg.wParam);
  }

  AppHandle self_handle() { return shared_from_this(); }

  // Runs fn on the UI thread; from another thread, waits for it (bounded). Nothing when the UI
  // thread cannot be reached or did not answer in time. The task may run after the wait gave
  // up, so fn must own what it uses: captures by value, never the caller's locals by reference.
  template <class F>
  auto call(F fn) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (GetCurrentThreadId() == ui_thread_) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> done = task->get_future();
    if (!post([task] { (*task)(); })) return std::nullopt;
    if (done.wait_for(options_.cross_thread_wait) != std::future_status::ready) return std::nullopt;
    return done.get();
  }

  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_mu_);
      if (!message_hwnd_ || loop_done_) return false;
      tasks_.push_back(std::move(task));
    }
    return PostMessageW(message_hwnd_, kRunTasks, 0, 0) != 0;
  }

  void window_event(WindowEvent& ev) {
    if (main_ && main_->hook) main_->hook(ev);
  }

  // UI thread: the page takes the keyboard focus, now or once its view is there.
  void focus_page() {
    if (host_) host_->focus();
  }

  // A console's control event; false leaves it to the system's default handling.
  bool console_event(const char* what) {
    if (!options_.on_end_request) return false;
    options_.on_end_request(self_handle(), what, true);
    return true;
  }

 private:
  InvokeOutcome run_command(const std::string& name, const Json& args) {
    return dispatch_command(application_.context, application_.handler, name, args, self_handle());
  }

  // UI thread: the page gets the event, or, when it never will, the program decides.
  void to_page(const std::string& name, const Json& payload) {
    if (host_ && !host_->failed()) {
      host_->emit(name, payload);
    } else if (page_failed_) {
      answer_for_the_page(name);
    }
  }

  void answer_for_the_page(const std::string& event) {
    if (!options_.page_answer) return;
    if (std::optional<std::string> cmd = options_.page_answer(event)) {
      (void)run_command(*cmd, Json::object());
    }
  }

  void page_failed(const LoadFailure& f, std::vector<std::string> undelivered) {
    page_failed_ = true;
    debug_log(f.log_text());
    show_message(f.user_text());
    for (const std::string& name : undelivered) answer_for_the_page(name);
  }

  // The reason there is no page, in the window where the page would be.
  void show_message(const std::wstring& text) {
    if (!main_ || !main_->hwnd) return;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    if (!message_label_) {
      message_label_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0,
                                       0, 0, main_->hwnd, nullptr, inst, nullptr);
    }
    if (!message_label_) return;
    const UINT dpi = dpi_of_main();
    if (!message_font_) {
      message_font_ =
          CreateFontW(-MulDiv(11, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                      FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Microsoft YaHei UI");
    }
    if (message_font_) {
      SendMessageW(message_label_, WM_SETFONT, reinterpret_cast<WPARAM>(message_font_), TRUE);
    }
    SetWindowTextW(message_label_, text.c_str());
    layout_message();
  }

  void layout_message() {
    if (!message_label_) return;
    RECT c{};
    GetClientRect(main_->hwnd, &c);
    const int m = MulDiv(kMessageMargin, static_cast<int>(dpi_of_main()), 96);
    MoveWindow(message_label_, m, m * 3, std::max(0L, c.right - 2 * m),
               std::max(0L, c.bottom - 4 * m), TRUE);
  }

  UINT dpi_of_main() {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get =
        win::entry_point<GetDpiForWindowFn>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    const UINT dpi = get && main_ && main_->hwnd ? get(main_->hwnd) : 0;
    return dpi ? dpi : dpi_at(POINT{0, 0});
  }

  // The header strip was pressed: the system's own move loop takes over, as from the caption.
  void start_drag() {
    if (!main_ || !main_->hwnd) return;
    POINT pt{};
    GetCursorPos(&pt);
    ReleaseCapture();
    PostMessageW(main_->hwnd, WM_NCLBUTTONDOWN, HTCAPTION,
                 MAKELPARAM(static_cast<short>(pt.x), static_cast<short>(pt.y)));
  }

  void open_elsewhere(const std::string& uri) { opening_.add(uri); }

  // The web view follows the window: bounds, being there at all, position.
  void sync_view(const WINDOWPOS& pos) {
    if (host_) {
      if (!(pos.flags & SWP_NOSIZE) || (pos.flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED))) {
        host_->resize();
      }
      host_->set_shown(IsWindowVisible(main_->hwnd) != 0, IsIconic(main_->hwnd) != 0);
      if (!(pos.flags & SWP_NOMOVE)) host_->parent_moved();
    }
    if (!(pos.flags & SWP_NOSIZE)) layout_message();
  }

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
    if (!self || !self->main_ || self->main_->hwnd != hwnd) {
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (self->taskbar_created_ && msg == self->taskbar_created_) {
      self->taskbar_started();
      return 0;
    }
    switch (msg) {
      case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_CLOSE) {
          // The title bar's button, Alt+F4, the window menu and the taskbar's close: the user's.
          WindowEvent ev(WindowEventKind::CloseRequested);
          self->window_event(ev);
          if (!ev.close_prevented()) DestroyWindow(hwnd);
          return 0;
        }
        break;
      case WM_CLOSE:
        // Not the user's close, which comes as SC_CLOSE: another program's (taskkill posts it to
        // every top-level window of the process, hidden or not).
        if (self->options_.on_end_request) {
          self->options_.on_end_request(self->self_handle(), "WM_CLOSE", true);
        } else {
          DestroyWindow(hwnd);
        }
        return 0;
      case WM_QUERYENDSESSION:
        if (self->options_.on_end_request) {
          self->options_.on_end_request(self->self_handle(), "WM_QUERYENDSESSION", false);
        }
        return TRUE;
      case WM_ENDSESSION:
        if (wp && self->options_.on_end_request) {
          self->options_.on_end_request(self->self_handle(), "WM_ENDSESSION", true);
        }
        return 0;
      case WM_DESTROY:
        self->main_->hwnd = nullptr;
        if (self->host_) self->host_->close();
        PostQuitMessage(0);  // the last window has gone
        return 0;
      case WM_WINDOWPOSCHANGED:
        self->sync_view(*reinterpret_cast<const WINDOWPOS*>(lp));
        break;  // the default handler still sends WM_SIZE and WM_MOVE
      case WM_SETFOCUS:
        // The window itself got the keys (activated, clicked): they belong in the page.
        self->focus_page();
        return 0;
      case WM_SIZE:
        if (wp == SIZE_MINIMIZED) {
          // The owner minimised the window; a hide of ours or a focus loss sends no such size.
          WindowEvent ev(WindowEventKind::Minimized);
          self->window_event(ev);
        }
        break;
      case WM_DPICHANGED: {
        // Keeps the logical size on a monitor of another scale.
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      default:
        break;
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
      if (self->tray_ && ((mouse == WM_LBUTTONUP && self->tray_->menu_on_left_click) ||
                          (mouse == WM_RBUTTONUP && self->tray_->menu_on_right_click))) {
        self->open_menu();
      }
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
        const std::wstring label = win::widen(item.label);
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
    tray_built_ = true;
    // At an early autostart there is no taskbar yet: the program runs on, and the icon comes
    // with the taskbar's TaskbarCreated.
    if (!show_icon()) {
      debug_log("tray: the notification area took no icon; tried again when the taskbar starts");
    }
    return success();
  }

  NOTIFYICONDATAW icon_data(UINT flags) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = message_hwnd_;
    nid.uID = kTrayIconId;
    nid.uFlags = flags;
    nid.uCallbackMessage = kTrayCallback;
    nid.hIcon = current_icon();
    if (!nid.hIcon) nid.uFlags &= ~static_cast<UINT>(NIF_ICON);
    const std::wstring tip = win::widen(tray_->tooltip);
    wcsncpy(nid.szTip, tip.c_str(), sizeof nid.szTip / sizeof nid.szTip[0] - 1);
    return nid;
  }

  HICON current_icon() const {
    for (const auto& [name, icon] : tray_icons_) {
      if (name == tray_icon_name_) return icon;
    }
    if (!tray_->use_app_icon) return nullptr;
    return small_icon_ ? small_icon_ : icon_;
  }

  // Adds the icon as it should look now. A modify after a failed add: an add that timed out
  // while the taskbar was busy may have gone through all the same.
  bool show_icon() {
    NOTIFYICONDATAW nid = icon_data(NIF_MESSAGE | NIF_TIP | NIF_ICON);
    const bool shown =
        Shell_NotifyIconW(NIM_ADD, &nid) != 0 || Shell_NotifyIconW(NIM_MODIFY, &nid) != 0;
    // A notification area that came after the start (the taskbar still loading): told.
    if (shown != icon_added_.exchange(shown) && tray_watcher_) tray_watcher_(shown);
    return shown;
  }

  // A new notification area (the first of this logon, or Explorer restarted) holds none of the
  // old icons.
  void taskbar_started() {
    if (!tray_) return;
    const bool was_shown = icon_added_.load();
    if (show_icon() && !was_shown) debug_log("tray: the icon is in the notification area now");
  }

  void apply_tray_state(const TrayState& state) {
    if (!tray_ || !menu_) return;
    // What the icon shows when it is added again, after the taskbar restarts.
    tray_->tooltip = state.tooltip;
    tray_icon_name_ = state.icon;
    for (size_t i = 0; i < tray_->menu.size(); ++i) {
      const MenuItem& item = tray_->menu[i];
      if (item.separator) continue;
      const bool greyed = std::find(state.disabled_items.begin(), state.disabled_items.end(),
                                    item.id) != state.disabled_items.end();
      EnableMenuItem(menu_, static_cast<UINT>(kFirstMenuCommand + i),
                     MF_BYCOMMAND | (greyed ? MF_GRAYED : MF_ENABLED));
    }
    if (icon_added_.load()) {
      NOTIFYICONDATAW nid = icon_data(NIF_TIP | NIF_ICON);
      if (Shell_NotifyIconW(NIM_MODIFY, &nid)) return;
    }
    // Not there, or gone with a taskbar that has not come back yet: one more try.
    (void)show_icon();
  }

  void show_balloon(const std::string& title, const std::string& body) {
    if (!icon_added_.load()) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = message_hwnd_;
    nid.uID = kTrayIconId;
    nid.uFlags = NIF_INFO;
    nid.dwInfoFlags = NIIF_INFO;
    const std::wstring t = win::widen(title);
    const std::wstring b = win::widen(body);
    wcsncpy(nid.szInfoTitle, t.c_str(), sizeof nid.szInfoTitle / sizeof nid.szInfoTitle[0] - 1);
    wcsncpy(nid.szInfo, b.c_str(), sizeof nid.szInfo / sizeof nid.szInfo[0] - 1);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) debug_log("the tray balloon was not shown");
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
    const UINT cmd =
        static_cast<UINT>(TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                         pt.x, pt.y, 0, message_hwnd_, nullptr));
    PostMessageW(message_hwnd_, WM_NULL, 0, 0);
    if (cmd < kFirstMenuCommand || !tray_) return;
    const size_t index = cmd - kFirstMenuCommand;
    if (index >= tray_->menu.size() || tray_->menu[index].separator) return;
    if (tray_->on_menu) tray_->on_menu(self_handle(), tray_->menu[index].id);
  }

  Application application_;
  Options options_;
  KeyboardHold keyboard_;
  PointerHold pointer_;
  DWORD ui_thread_ = 0;
  HWND message_hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::vector<std::pair<std::string, HICON>> tray_icons_;
  UINT taskbar_created_ = 0;
  std::shared_ptr<MainWindow> main_;
  std::optional<TrayConfig> tray_;
  std::string tray_icon_name_;  // UI thread only
  HMENU menu_ = nullptr;
  std::atomic<bool> tray_built_{false};
  std::atomic<bool> icon_added_{false};
  std::function<void(bool)> tray_watcher_;  // UI thread
  std::mutex tasks_mu_;
  std::deque<std::function<void()>> tasks_;
  bool loop_done_ = false;  // under tasks_mu_
  OpeningQueue opening_{options_.opener};
  // UI thread only.
  std::unique_ptr<WebViewHost> host_;
  bool com_initialised_ = false;
  bool page_failed_ = false;
  HWND message_label_ = nullptr;
  HFONT message_font_ = nullptr;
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
  return app_
      .call([this] {
        if (!hwnd) return false;
        const bool front = SetForegroundWindow(hwnd) != 0;
        app_.focus_page();
        return front;
      })
      .value_or(false);
}
bool MainWindow::restore() {
  return app_.call([this] { return hwnd && (ShowWindow(hwnd, SW_RESTORE), true); }).value_or(false);
}
void MainWindow::on_event(std::function<void(WindowEvent&)> h) {
  app_.call([this, h = std::move(h)]() mutable {
    hook = std::move(h);
    return true;
  });
}

// The application that console control events go to.
std::mutex g_console_mu;
std::weak_ptr<AppImpl> g_console_app;

const char* console_event_name(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return "a console control event";
  }
}

// On a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD type) {
  std::shared_ptr<AppImpl> app;
  {
    std::lock_guard lock(g_console_mu);
    app = g_console_app.lock();
  }
  return app && app->console_event(console_event_name(type)) ? TRUE : FALSE;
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
  {
    std::lock_guard lock(g_console_mu);
    g_console_app = app;
  }
  SetConsoleCtrlHandler(&on_console_event, TRUE);
  // After the setup hook: the tray exists whatever becomes of the web view.
  app->start_webview();
  if (on_started_) on_started_(app);
  const int code = app->loop();
  SetConsoleCtrlHandler(&on_console_event, FALSE);
  return code;
}

}  // namespace lidward::shell::win32
