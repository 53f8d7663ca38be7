#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "fake_tray.h"
#include "shell/win32/win32_backend.h"
#include "support/text.h"

using namespace lidward;
using namespace lidward::shell;

namespace {

// The backend on a UI thread of its own, as the program runs it on its main thread.
class RunningShell {
 public:
  explicit RunningShell(std::function<Result<void>(const AppHandle&)> setup,
                        CommandHandler handler = {},
                        std::chrono::milliseconds cross_thread_wait = std::chrono::seconds(10),
                        const std::function<void(win32::Options&)>& configure = {}) {
    win32::Options options;
    options.window_class = L"LidwardShellTest";
    options.cross_thread_wait = cross_thread_wait;
    if (configure) configure(options);
    options.event_sink = [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(name), payload);
      event_threads_.push_back(GetCurrentThreadId());
    };
    ui_ = std::thread([this, options, setup = std::move(setup),
                       handler = std::move(handler)]() mutable {
      ui_thread_id_ = GetCurrentThreadId();
      win32::Win32Backend backend(std::move(options));
      backend.on_started([this](const std::shared_ptr<win32::Win32App>& a) { started_.set_value(a); });
      Application application;
      application.context.main_window.title = "Corvelle";
      application.setup = std::move(setup);
      application.handler = std::move(handler);
      result_ = backend.run(std::move(application)).value_or(-1);
    });
    app = started_.get_future().get();
  }
  ~RunningShell() {
    app->quit(0);
    ui_.join();
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool events_on_ui_thread() {
    std::lock_guard lock(mu_);
    for (DWORD t : event_threads_) {
      if (t != ui_thread_id_) return false;
    }
    return true;
  }
  HWND main() const { return reinterpret_cast<HWND>(app->main_hwnd()); }

  std::shared_ptr<win32::Win32App> app;

 private:
  std::promise<std::shared_ptr<win32::Win32App>> started_;
  std::thread ui_;
  DWORD ui_thread_id_ = 0;
  int result_ = -1;
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<DWORD> event_threads_;
};

TrayConfig tray_menu(std::function<void(const std::string&)> chosen) {
  TrayConfig tray;
  tray.tooltip = "Corvelle";
  tray.menu = {MenuItem::item("show", "显示主界面"), MenuItem::item("arm", "布防"),
               MenuItem::item("disarm", "撤防"), MenuItem::separator_item(),
               MenuItem::item("quit", "退出")};
  tray.on_menu = [chosen = std::move(chosen)](const AppHandle&, const std::string& id) {
    chosen(id);
  };
  return tray;
}

TEST(Win32Shell, MainWindowHasItsSizeAndStaysCentred) {
  DESKTOP_REQUIRE(xdotool);
  RunningShell shell([](const AppHandle&) { return success(); });
  HWND hwnd = shell.main();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  wchar_t title[64];
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"Corvelle");
  RECT client{};
  GetClientRect(hwnd, &client);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(client.right, MulDiv(480, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(600, dpi, 96));
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0) << "resizable";
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  EXPECT_NE(style & WS_SYSMENU, 0) << "no close button";
  RECT frame{}, work{};
  GetWindowRect(hwnd, &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 2);
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 2);
}

// The user's close (the title bar's X, Alt+F4, the window menu, the taskbar) reaches the window
// as SC_CLOSE and goes to the close hook; every other way of being told to end goes to the end
// handler, which decides (the program locks first when armed).
TEST(Win32Shell, TheUsersCloseGoesToTheHookAndEveryOtherEndToItsHandler) {
  DESKTOP_REQUIRE(xdotool);
  std::mutex mu;
  std::vector<std::string> seen;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(what));
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return seen.size();
  };
  RunningShell shell(
      [&](const AppHandle& app) {
        app->window("main")->on_event([&](WindowEvent& ev) {
          if (ev.kind() != WindowEventKind::CloseRequested) return;
          ev.prevent_close();
          note("close hook");
        });
        return success();
      },
      {}, std::chrono::seconds(10), [&](win32::Options& options) {
        options.on_end_request = [&](const AppHandle& app, std::string_view what, bool ending) {
          EXPECT_TRUE(app);
          note(std::string(what) + (ending ? ": ending" : ": asking"));
        };
      });
  HWND hwnd = shell.main();
  // A console of the test's own, for the console's control event.
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);

  struct Case {
    const char* way;
    std::function<LRESULT()> act;
    LRESULT answer;
    const char* seen;  // null: nothing
  } cases[] = {
      {"the user's close", [&] { return PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); }, TRUE,
       "close hook"},
      {"taskkill", [&] { return PostMessageW(hwnd, WM_CLOSE, 0, 0); }, TRUE, "WM_CLOSE: ending"},
      {"a session that may end",
       [&] { return SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); }, TRUE,
       "WM_QUERYENDSESSION: asking"},
      {"a session end cancelled",
       [&] { return SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF); }, 0, nullptr},
      {"the session's end",
       [&] { return SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); }, 0,
       "WM_ENDSESSION: ending"},
      {"Ctrl+C in the console",
       [&] { return static_cast<LRESULT>(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)); }, TRUE,
       "CTRL_C_EVENT: ending"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(c.act(), c.answer) << c.way;
    if (c.seen) {
      expected.push_back(c.seen);
      EXPECT_TRUE(desktop::wait_for([&] { return count() == expected.size(); })) << c.way;
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, expected) << c.way;
  }
  // The handler ended nothing, so nothing ended.
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

// Without a taskbar (an early autostart) the tray is built all the same and the program runs on;
// the icon comes, with the state of the moment, when the taskbar says it has started.
TEST(Win32Shell, ATrayWithoutATaskbarComesWithItAndKeepsTheState) {
  DESKTOP_REQUIRE(xdotool);
  desktop::FakeTray taskbar(false);
  ASSERT_TRUE(taskbar.first()) << "Shell_NotifyIcon would not reach the test's tray";
  RunningShell shell([](const AppHandle& app) {
    return app->create_tray(tray_menu([](const std::string&) {}));
  });
  EXPECT_FALSE(shell.app->tray_available());
  ASSERT_FALSE(taskbar.calls().empty()) << "the icon was never offered";
  EXPECT_TRUE(shell.app->set_tray_state({"lidward-armed", "Corvelle - 已布防", {"arm"}}).ok());
  std::promise<void> applied;
  shell.app->post_to_ui([&] { applied.set_value(); });
  applied.get_future().wait();
  const size_t refused = taskbar.calls().size();
  for (const auto& call : taskbar.calls()) EXPECT_FALSE(call.taken);

  taskbar.take(true);
  desktop::FakeTray::announce();
  ASSERT_TRUE(desktop::wait_for([&] { return shell.app->tray_available(); }));
  std::vector<desktop::FakeTray::Call> calls = taskbar.calls();
  ASSERT_GT(calls.size(), refused);
  EXPECT_EQ(calls[refused].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[refused].tip, L"Corvelle - 已布防");
  EXPECT_NE(calls[refused].flags & NIF_MESSAGE, 0u);

  // From then on a change of state is a change of the icon there.
  EXPECT_TRUE(shell.app->set_tray_state({"lidward", "Corvelle - 未布防", {"disarm"}}).ok());
  ASSERT_TRUE(desktop::wait_for([&] {
    calls = taskbar.calls();
    return calls.back().tip == L"Corvelle - 未布防";
  }));
  EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_TRUE(calls.back().taken);
}

TEST(Win32Shell, WindowOperationsFromAnyThread) {
  DESKTOP_REQUIRE(xdotool);
  RunningShell shell([](const AppHandle&) { return success(); });
  HWND hwnd = shell.main();
  std::shared_ptr<Window> w = shell.app->window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(shell.app->window("other"), nullptr);
  EXPECT_TRUE(w->hide());
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(w->restore());  // ShowWindow(SW_RESTORE) brings a hidden window back
  EXPECT_TRUE(IsWindowVisible(hwnd));
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(desktop::wait_for([&] { return IsIconic(hwnd) != 0; }));
  EXPECT_TRUE(w->unminimize());
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(w->show());
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST(Win32Shell, EventsKeepTheirOrderAndReachTheUiThread) {
  DESKTOP_REQUIRE(xdotool);
  RunningShell shell([](const AppHandle&) { return success(); });
  std::thread a([&] {
    for (int i = 0; i < 100; ++i) shell.app->emit("a", i);
  });
  std::thread b([&] {
    for (int i = 0; i < 100; ++i) shell.app->emit("b", i);
  });
  a.join();
  b.join();
  ASSERT_TRUE(desktop::wait_for([&] { return shell.events().size() == 200; }));
  int next_a = 0, next_b = 0;
  for (const auto& [name, payload] : shell.events()) {
    EXPECT_EQ(payload.get<int>(), name == "a" ? next_a++ : next_b++);
  }
  EXPECT_TRUE(shell.events_on_ui_thread());
}

TEST(Win32Shell, TrayMenuOpensOnEitherButtonAndReportsTheItem) {
  DESKTOP_REQUIRE(xdotool);
  std::mutex mu;
  std::vector<std::string> chosen;
  RunningShell shell([&](const AppHandle& app) {
    return app->create_tray(tray_menu([&](const std::string& id) {
      std::lock_guard lock(mu);
      chosen.push_back(id);
    }));
  });
  HWND tray = reinterpret_cast<HWND>(shell.app->tray_hwnd());
  const UINT callback = shell.app->tray_callback_message();

  struct Case {
    UINT button;
    int downs;
    const char* id;
  } cases[] = {{WM_LBUTTONUP, 1, "show"}, {WM_RBUTTONUP, 3, "disarm"}, {WM_RBUTTONUP, 4, "quit"}};
  for (const Case& c : cases) {
    PostMessageW(tray, callback, 1, c.button);
    HWND menu = nullptr;
    ASSERT_TRUE(desktop::wait_for([&] {
      menu = FindWindowW(L"#32768", nullptr);
      return menu && IsWindowVisible(menu);
    })) << "the menu did not open";
    for (int i = 0; i < c.downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(desktop::wait_for([&] {
      std::lock_guard lock(mu);
      return !chosen.empty();
    }));
    std::lock_guard lock(mu);
    EXPECT_EQ(chosen, std::vector<std::string>{c.id});
    chosen.clear();
  }
  // A plain click or a button press opens nothing.
  PostMessageW(tray, callback, 1, WM_LBUTTONDOWN);
  PostMessageW(tray, callback, 1, WM_LBUTTONDBLCLK);
  EXPECT_FALSE(desktop::wait_for(
      [&] {
        HWND m = FindWindowW(L"#32768", nullptr);
        return m && IsWindowVisible(m);
      },
      std::chrono::milliseconds(500)));
}

// A call from another thread that gives up waiting leaves its task behind; the task runs later,
// when the caller's stack is long gone, so it must own everything it uses.
TEST(Win32Shell, ACallThatOutlivesItsWaitOwnsWhatItUses) {
  DESKTOP_REQUIRE(xdotool);
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> commands;
  std::vector<std::string> chosen;
  RunningShell shell(
      [](const AppHandle&) { return success(); },
      [&](const Invocation& inv) {
        std::lock_guard lock(mu);
        commands.emplace_back(std::string(inv.command), inv.args);
        return Reply::ok();
      },
      std::chrono::milliseconds(50));
  // The UI thread is busy until every caller has given up and its thread has ended.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(shell.app->post_to_ui([released] { released.wait(); }));

  InvokeOutcome invoked;
  Result<void> tray = success();
  std::thread([&] {
    // Everything the calls are given lives on this thread's stack only.
    const std::string name = "remember_" + std::string(64, 'n');
    const Json args = {{"text", std::string(256, 'x')}, {"list", {1, 2, 3}}};
    invoked = shell.app->invoke(name, args);
    tray = shell.app->create_tray(tray_menu([&](const std::string& id) {
      std::lock_guard lock(mu);
      chosen.push_back(id);
    }));
    std::function<void(WindowEvent&)> hook = [app = shell.app](WindowEvent& ev) {
      ev.prevent_close();
      app->emit("close_seen", nullptr);
    };
    shell.app->window("main")->on_event(std::move(hook));
  }).join();
  EXPECT_FALSE(invoked.ok);
  EXPECT_EQ(invoked.error, "the UI thread did not answer");
  ASSERT_FALSE(tray.ok());
  EXPECT_EQ(tray.error(), "the UI thread did not answer");

  release.set_value();
  // The command ran with its own copy of the name and the arguments.
  ASSERT_TRUE(desktop::wait_for([&] {
    std::lock_guard lock(mu);
    return !commands.empty();
  }));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, "remember_" + std::string(64, 'n'));
    EXPECT_EQ(commands[0].second, (Json{{"text", std::string(256, 'x')}, {"list", {1, 2, 3}}}));
  }
  // The tray was built from its own copy of the menu, and the window hook is in place.
  PostMessageW(reinterpret_cast<HWND>(shell.app->tray_hwnd()), shell.app->tray_callback_message(),
               1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(desktop::wait_for([&] {
    menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu);
  })) << "the tray's menu did not open";
  for (int i = 0; i < 2; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(desktop::wait_for([&] {
    std::lock_guard lock(mu);
    return !chosen.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(chosen, std::vector<std::string>{"arm"});
  }
  PostMessageW(shell.main(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(desktop::wait_for([&] { return shell.events().size() == 1; }));
  EXPECT_EQ(shell.events()[0].first, "close_seen");
  EXPECT_TRUE(IsWindow(shell.main()));
}

TEST(Win32Shell, SetupFailureIsTheBuildError) {
  win32::Win32Backend backend;
  Application application;
  application.setup = [](const AppHandle&) -> Result<void> { return fail("tray broke"); };
  Result<int> r = backend.run(std::move(application));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "tray broke");
}

}  // namespace

// 选择…: the common item dialog picking a folder, over the main window, which it disables
// meanwhile; the UI thread goes on answering; a cancel is no folder, and no failure.
TEST(Win32Shell, TheFolderChooserIsTheCommonItemDialogOverTheWindow) {
  DESKTOP_REQUIRE(xdotool);
  RunningShell shell([](const AppHandle&) { return success(); });
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring_view t(temp);
  const std::string start =
      utf16_to_utf8(std::u16string(t.begin(), t.end())).value_or("C:\\") + "no-such\\sub\\";
  auto chosen = std::async(std::launch::async,
                           [&] { return shell.app->choose_folder("选择照片文件夹", start); });
  HWND dialog = nullptr;
  for (int i = 0; i < 200 && !dialog; ++i) {
    dialog = FindWindowW(nullptr, L"选择照片文件夹");
    if (!dialog) Sleep(50);
  }
  ASSERT_NE(dialog, nullptr) << "no dialog titled 选择照片文件夹";
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), shell.main());
  EXPECT_FALSE(IsWindowEnabled(shell.main())) << "the window behind a modal dialog";
  // The UI thread is not the dialog's: what it is asked meanwhile is answered.
  EXPECT_TRUE(shell.app->window("main")->shown());
  EXPECT_TRUE(shell.app->post_to_ui([] {}));
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Result<std::optional<std::string>> r = chosen.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(IsWindowEnabled(shell.main()));
  shell.app->window("main")->hide();
  EXPECT_FALSE(shell.app->window("main")->shown());
}
