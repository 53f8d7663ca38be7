// The Win32 shell with its page in the fake WebView2 runtime, installed in the test prefix as
// the real one is: the loader's registry path, the settings, the order of script and navigation,
// the served assets, the bridge by id, events across loads, the view gone while the window is
// hidden and back with the focus when it is shown, a failed process replaced, navigations handed
// to the opener, and the program without any runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/run.h"
#include "fake_install.h"
#include "platform/fake/fake_power.h"
#include "platform/fake/virtual_clock.h"
#include "platform/windows/win_adapters.h"
#include "shell/assets.h"
#include "shell/win32/webview2_host.h"
#include "shell/win32/win32_backend.h"
#include "unit/desktop_windows/desktop.h"

using namespace lidward;
using namespace lidward::shell;
using fake::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIndex = "https://lidward.invalid/index.html";

// Every test gets its own profile folders; the registry starts empty.
class WithProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::clear_registry();
    root_ = fake::fresh_temp_dir("lidward-webview2");
    ASSERT_EQ(_wputenv_s(L"APPDATA", (root_ / "roaming").wstring().c_str()), 0);
    ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", (root_ / "local").wstring().c_str()), 0);
  }
  void TearDown() override {
    fake::clear_registry();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::vector<std::string> log_lines() {
    std::ifstream f(root_ / "roaming" / "lidward" / "debug.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l.size() > 11 ? l.substr(11) : l);
    return lines;
  }
  fs::path root_;
};

// Records what is opened elsewhere. After hold(), the next open waits for release(): a desktop
// slow to start its browser. Opens after that one go through at once.
class RecordingOpener final : public Opener {
 public:
  ~RecordingOpener() override {
    release();
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return in_open_ == 0; });
  }
  Result<void> open(const std::string& target) override {
    std::unique_lock lock(mu_);
    ++in_open_;
    if (std::exchange(hold_next_, false)) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
    opened_.push_back(target);
    --in_open_;
    changed_.notify_all();
    return success();
  }
  void hold() {
    std::lock_guard lock(mu_);
    hold_next_ = true;
  }
  bool holding() {
    std::lock_guard lock(mu_);
    return holding_;
  }
  void release() {
    std::lock_guard lock(mu_);
    hold_next_ = holding_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool hold_next_ = false;
  bool holding_ = false;
  int in_open_ = 0;
  std::vector<std::string> opened_;
};

struct ShellConfig {
  SetupHook setup;
  Opener* opener = nullptr;
  std::function<std::optional<std::string>(std::string_view)> page_answer;
};

ShellConfig with_setup(SetupHook setup) {
  ShellConfig c;
  c.setup = std::move(setup);
  return c;
}

// The backend with its web view on a UI thread of its own, and a command handler that records.
class PageShell {
 public:
  explicit PageShell(ShellConfig cfg = ShellConfig()) {
    win32::Options options;
    options.window_class = L"LidwardPageTest";
    options.webview.emplace();
    options.webview->loader.program_folder = fake::fresh_temp_dir("lidward-program").wstring();
    options.opener = cfg.opener;
    options.page_answer = std::move(cfg.page_answer);
    options.event_sink = [this](std::string_view name, const Json&) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name);
    };
    ui_ = std::thread([this, options, setup = std::move(cfg.setup)]() mutable {
      win32::Win32Backend backend(std::move(options));
      backend.on_started(
          [this](const std::shared_ptr<win32::Win32App>& a) { started_.set_value(a); });
      Application application;
      application.context.main_window.title = "Corvelle";
      application.context.assets = embedded_assets();
      application.context.os = "windows";
      application.context.default_photo_folder = "E:\\";
      application.handler = [this](const Invocation& inv) { return handle(inv); };
      application.setup = std::move(setup);
      result_ = backend.run(std::move(application)).value_or(-1);
    });
    app = started_.get_future().get();
  }
  ~PageShell() {
    app->quit(0);
    ui_.join();
  }

  json page(const json& request) { return fake::control(request); }
  json state() { return page({{"op", "state"}}); }
  std::vector<std::string> calls() { return page({{"op", "calls"}})["calls"]; }

  // Until `documents` pages have loaded and no navigation is under way.
  bool wait_loaded(int documents = 1) {
    return desktop::wait_for([&] {
      const json s = state();
      return s.contains("view") && s["view"]["documents"] >= documents &&
             !s["view"]["navigating"].get<bool>();
    });
  }
  // Everything posted to the page so far, in order.
  std::vector<json> posted() {
    const json fresh = page({{"op", "posted"}});
    for (const json& m : fresh["messages"]) posted_.push_back(m);
    return posted_;
  }
  std::optional<json> reply_to(int id) {
    std::optional<json> found;
    desktop::wait_for([&] {
      for (const json& m : posted()) {
        if (m["message"].contains("id") && m["message"]["id"] == id) found = m;
      }
      return found.has_value();
    });
    return found;
  }
  std::vector<std::string> delivered_events() {
    std::vector<std::string> names;
    for (const json& m : posted()) {
      if (m["delivered"] == true && m["message"].contains("event")) {
        names.push_back(m["message"]["event"]);
      }
    }
    return names;
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  // What the shell emitted, as its UI thread handled it.
  std::vector<std::string> seen_events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  HWND main() const { return reinterpret_cast<HWND>(app->main_hwnd()); }
  // The command "slow" answers once this is called (or fails after ten seconds).
  void release_slow() { slow_gate_.set_value(); }

  std::shared_ptr<win32::Win32App> app;

 private:
  Reply handle(const Invocation& inv) {
    {
      std::lock_guard lock(mu_);
      commands_.emplace_back(inv.command);
    }
    if (inv.command == "get_armed_status") return Reply::ok(false);
    if (inv.command == "echo") return Reply::ok(inv.args);
    if (inv.command == "close_window") return Reply::ok();  // the real one ends the process
    if (inv.command == "slow") {
      return Reply::later([open = slow_open_] {
        if (open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
          return Reply::failure("never released");
        }
        return Reply::ok("slow done");
      });
    }
    return Reply::unknown();
  }

  std::promise<void> slow_gate_;
  std::shared_future<void> slow_open_ = slow_gate_.get_future().share();

  std::promise<std::shared_ptr<win32::Win32App>> started_;
  std::thread ui_;
  int result_ = -1;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::string> commands_;
  std::vector<json> posted_;
};

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::wstring label_text(HWND main) {
  HWND label = FindWindowExW(main, nullptr, L"STATIC", nullptr);
  if (!label) return {};
  wchar_t text[1024] = {};
  GetWindowTextW(label, text, 1024);
  return text;
}

size_t index_of(const std::vector<std::string>& calls, std::string_view prefix) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].starts_with(prefix)) return i;
  }
  return calls.size();
}

using PageOnFakeRuntime = WithProfile;

TEST_F(PageOnFakeRuntime, LoadsThroughHkcuWithEverythingExtraSwitchedOff) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  const json s = shell.state();
  EXPECT_EQ(s["export"], "CreateWebViewEnvironmentWithOptionsInternal");
  EXPECT_EQ(to_path(s["export_args"]["user_data_folder"].get<std::string>()),
            root_ / "local" / "lidward" / "WebView2");
  EXPECT_EQ(s["view"]["source"], kIndex);
  EXPECT_EQ(s["view"]["filters"], json::array({"https://lidward.invalid/*"}));
  EXPECT_EQ(s["controller"]["parent"], reinterpret_cast<uintptr_t>(shell.main()));

  const json expected_settings = {{"IsScriptEnabled", true},
                                  {"IsWebMessageEnabled", true},
                                  {"AreDefaultScriptDialogsEnabled", true},
                                  {"IsStatusBarEnabled", false},
                                  {"AreDevToolsEnabled", false},
                                  {"AreDefaultContextMenusEnabled", false},
                                  {"AreHostObjectsAllowed", false},
                                  {"IsZoomControlEnabled", false},
                                  {"IsBuiltInErrorPageEnabled", false}};
  EXPECT_EQ(s["view"]["settings"], expected_settings);

  // The bridge script is in, guarded by our origin, with the platform values filled in.
  ASSERT_EQ(s["view"]["scripts"].size(), 1u);
  const std::string script = s["view"]["scripts"][0];
  EXPECT_NE(script.find("if (location.origin !== 'https://lidward.invalid') return;"),
            std::string::npos);
  EXPECT_NE(script.find(R"({"os":"windows","defaultPhotoFolder":"E:\\"})"), std::string::npos);
  EXPECT_EQ(script.find("__LIDWARD_PLATFORM__"), std::string::npos);

  // The page never runs without its bridge: Navigate only once the script was added.
  const std::vector<std::string> calls = shell.calls();
  const size_t added = index_of(calls, "WebView.AddScriptToExecuteOnDocumentCreated:completed");
  const size_t navigated = index_of(calls, "WebView.Navigate(");
  ASSERT_LT(added, calls.size());
  ASSERT_LT(navigated, calls.size());
  EXPECT_LT(added, navigated);
  EXPECT_EQ(calls[navigated], std::string("WebView.Navigate(") + kIndex + ")");
  for (const char* before : {"WebView.add_WebResourceRequested", "WebView.add_WebMessageReceived",
                             "WebView.add_NavigationStarting", "WebView.add_NavigationCompleted",
                             "WebView.add_NewWindowRequested", "WebView.add_ProcessFailed",
                             "WebView.AddWebResourceRequestedFilter", "Settings.put_AreDevTools"}) {
    EXPECT_LT(index_of(calls, before), added) << before;
  }
}

TEST_F(PageOnFakeRuntime, ServesEachAssetWithItsTypeAndPolicyAndNothingElse) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  ASSERT_FALSE(embedded_assets().empty());
  for (const Asset& a : embedded_assets()) {
    const json r = shell.page({{"op", "fetch"}, {"uri", win32::page_uri(a.path)}});
    EXPECT_EQ(r["status"], 200) << a.path;
    EXPECT_EQ(r["reason"], "OK");
    EXPECT_EQ(r["headers"], "Content-Type: " + std::string(a.mime) +
                                "\r\nContent-Security-Policy: " +
                                std::string(content_security_policy_for(a.path)))
        << a.path;
    EXPECT_EQ(r["body_hex"], hex(a.bytes)) << a.path;
  }
  // The manual, asked for as the page's link has it: percent-encoded UTF-8.
  const json manual = shell.page(
      {{"op", "fetch"},
       {"uri", "https://lidward.invalid/Lidward_%E4%BD%BF%E7%94%A8%E8%AF%B4%E6%98%8E.html?x#top"}});
  EXPECT_EQ(manual["status"], 200);
  EXPECT_NE(manual["headers"].get<std::string>().find(std::string(kManualContentSecurityPolicy)),
            std::string::npos);
  const struct {
    const char* uri;
    int status;
  } others[] = {
      {"https://lidward.invalid/missing.js", 404},    {"https://lidward.invalid/", 404},
      {"https://lidward.invalid/%E4%BD", 404},    // cut-off UTF-8
      {"https://lidward.invalid/%zz.html", 404},  // not an escape
      {"https://lidward.invalid/index.html%00", 404},
  };
  for (const auto& o : others) {
    const json r = shell.page({{"op", "fetch"}, {"uri", o.uri}});
    EXPECT_EQ(r["status"], o.status) << o.uri;
    EXPECT_EQ(r["headers"], "Content-Type: text/plain; charset=utf-8\r\nContent-Security-Policy: " +
                                std::string(kContentSecurityPolicy))
        << o.uri;
  }
  // Another origin never reaches the handler.
  EXPECT_EQ(shell.page({{"op", "fetch"}, {"uri", "https://example.com/index.html"}})["matched"],
            false);
}

TEST_F(PageOnFakeRuntime, AnswersEachRequestByItsId) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  const struct {
    const char* name;
    json post;  // the fake's "post" request without its op
    int id;     // 0: the reply carries no id
    json reply;
  } cases[] = {
      {"a command",
       {{"string", R"({"id":5,"cmd":"get_armed_status","args":{}})"}},
       5,
       {{"id", 5}, {"ok", true}, {"value", false}}},
      {"arguments back",
       {{"string", R"({"id":6,"cmd":"echo","args":{"密码":"开门"}})"}},
       6,
       {{"id", 6}, {"ok", true}, {"value", {{"密码", "开门"}}}}},
      {"the built-in version",
       {{"string", R"({"id":7,"cmd":"shell:app_version","args":{}})"}},
       7,
       {{"id", 7}, {"ok", true}, {"value", ""}}},
      {"an unknown command",
       {{"string", R"({"id":8,"cmd":"nope","args":{}})"}},
       8,
       {{"id", 8}, {"ok", false}, {"error", "command nope not found"}}},
      {"arguments that are no object",
       {{"string", R"({"id":9,"cmd":"echo"})"}},
       9,
       {{"id", 9},
        {"ok", false},
        {"error", "invalid args for command `echo`: the arguments must be a JSON object"}}},
      {"no command name",
       {{"string", R"({"id":10,"args":{}})"}},
       10,
       {{"id", 10}, {"ok", false}, {"error", "invalid message from the page: no command name"}}},
  };
  for (const auto& c : cases) {
    json request = c.post;
    request["op"] = "post";
    shell.page(request);
    std::optional<json> r = shell.reply_to(c.id);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ((*r)["message"], c.reply) << c.name;
    EXPECT_EQ((*r)["delivered"], true) << c.name;
  }

  // What cannot name its request is still answered, with a null id.
  const struct {
    const char* name;
    json post;
    const char* error_starts;
  } anonymous[] = {
      {"not JSON", {{"string", "{not json"}}, "invalid JSON from the page: "},
      {"a key twice", {{"string", R"({"id":1,"id":2,"cmd":"x"})"}}, "invalid JSON from the page: "},
      {"no id",
       {{"string", R"({"cmd":"get_armed_status","args":{}})"}},
       "invalid message from the page: no request id"},
      {"not a string",
       {{"json", R"({"id":11,"cmd":"get_armed_status"})"}},
       "invalid message from the page: expected JSON text"},
  };
  for (const auto& c : anonymous) {
    shell.posted();
    const size_t before = shell.posted().size();
    json request = c.post;
    request["op"] = "post";
    shell.page(request);
    ASSERT_TRUE(desktop::wait_for([&] { return shell.posted().size() > before; })) << c.name;
    const json m = shell.posted()[before]["message"];
    EXPECT_TRUE(m["id"].is_null()) << c.name;
    EXPECT_EQ(m["ok"], false) << c.name;
    EXPECT_TRUE(m["error"].get<std::string>().starts_with(c.error_starts)) << c.name << m;
  }
  EXPECT_EQ(shell.commands(), (std::vector<std::string>{"get_armed_status", "echo", "nope"}));
}

TEST_F(PageOnFakeRuntime, IgnoresMessagesFromAnyOtherSource) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  for (const char* source : {"https://example.com/", "https://lidward.invalid.example.com/",
                             "http://lidward.invalid/index.html", "about:blank"}) {
    shell.page({{"op", "post"},
                {"source", source},
                {"string", R"({"id":3,"cmd":"get_armed_status","args":{}})"}});
  }
  // A message of ours after them is answered: the others had their turn and were ignored.
  shell.page({{"op", "post"}, {"string", R"({"id":4,"cmd":"get_armed_status","args":{}})"}});
  ASSERT_TRUE(shell.reply_to(4).has_value());
  EXPECT_EQ(shell.posted().size(), 1u);
  EXPECT_EQ(shell.commands(), std::vector<std::string>{"get_armed_status"});
}

TEST_F(PageOnFakeRuntime, EventsWaitForTheLoadAndKeepTheirOrderAcrossAReload) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell(with_setup([](const AppHandle& app) {
    // Emitted while the web view does not even exist yet.
    app->emit("early-1", 1);
    app->emit("early-2", 2);
    return success();
  }));
  ASSERT_TRUE(shell.wait_loaded());
  shell.app->emit("loaded", 3);
  ASSERT_TRUE(desktop::wait_for([&] { return shell.delivered_events().size() == 3; }));

  // A reload, held after its start: what is emitted meanwhile, from any thread, waits for the
  // new document (posted now, it would reach no one).
  EXPECT_EQ(shell.page({{"op", "reload"}, {"hold", true}})["cancelled"], false);
  std::thread([&] { shell.app->emit("during-reload", 4); }).join();
  ASSERT_TRUE(desktop::wait_for([&] { return shell.seen_events().size() == 4; }));
  // The new document asks before it has loaded: its answer reaches it ahead of the events.
  shell.page({{"op", "post"}, {"string", R"({"id":30,"cmd":"get_armed_status","args":{}})"}});
  ASSERT_TRUE(desktop::wait_for([&] { return shell.commands().size() == 1; }));
  EXPECT_EQ(shell.posted().size(), 3u) << "posted while the page was loading";
  EXPECT_EQ(shell.page({{"op", "resume"}})["resumed"], true);
  ASSERT_TRUE(shell.wait_loaded(2));
  ASSERT_TRUE(desktop::wait_for([&] { return shell.delivered_events().size() == 4; }));
  EXPECT_EQ(shell.posted()[3]["message"], (json{{"id", 30}, {"ok", true}, {"value", false}}));
  EXPECT_EQ(shell.posted()[4]["message"]["event"], "during-reload");
  shell.app->emit("after-reload", 5);
  ASSERT_TRUE(desktop::wait_for([&] { return shell.delivered_events().size() == 5; }));
  EXPECT_EQ(shell.delivered_events(), (std::vector<std::string>{"early-1", "early-2", "loaded",
                                                                "during-reload", "after-reload"}));
  for (const json& m : shell.posted()) EXPECT_EQ(m["delivered"], true) << m;
}

TEST_F(PageOnFakeRuntime, HandsOtherNavigationsAndWindowsToTheOpener) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  RecordingOpener opener;
  ShellConfig cfg;
  cfg.opener = &opener;
  PageShell shell(cfg);
  ASSERT_TRUE(shell.wait_loaded());

  // The browser is slow to come up: the page is answered meanwhile, and the addresses open in
  // the order the user asked for them, the later one only after the earlier.
  opener.hold();
  EXPECT_EQ(shell.page({{"op", "navigate"}, {"uri", "https://tesmarin.example/home"}})["cancelled"],
            true);
  ASSERT_TRUE(desktop::wait_for([&] { return opener.holding(); }));
  const json popup = shell.page({{"op", "new_window"}, {"uri", "https://tesmarin.example/pop"}});
  EXPECT_EQ(popup["handled"], true);
  EXPECT_EQ(popup["popup"], false);
  // Nothing to open for these; still no navigation away and no window.
  EXPECT_EQ(shell.page({{"op", "navigate"}, {"uri", "javascript:alert(1)"}})["cancelled"], true);
  EXPECT_EQ(shell.page({{"op", "new_window"}, {"uri", "about:blank"}})["popup"], false);
  EXPECT_TRUE(opener.opened().empty());
  opener.release();
  ASSERT_TRUE(desktop::wait_for([&] { return opener.opened().size() == 2; }));
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://tesmarin.example/home",
                                                       "https://tesmarin.example/pop"}));

  // An own page asked for in a new window opens in this one.
  const std::string manual =
      win32::page_uri("/Lidward_\xE4\xBD\xBF\xE7\x94\xA8\xE8\xAF\xB4\xE6\x98\x8E.html");
  EXPECT_EQ(shell.page({{"op", "new_window"}, {"uri", manual}})["handled"], true);
  ASSERT_TRUE(shell.wait_loaded(2));
  EXPECT_EQ(shell.state()["view"]["source"], manual);
  EXPECT_EQ(shell.state()["view"]["documents"], 2);
  EXPECT_EQ(shell.state()["popups"], 0);
  EXPECT_EQ(opener.opened().size(), 2u);
}

TEST_F(PageOnFakeRuntime, TheViewFollowsTheWindowAndIsOnlyHiddenWhileMinimised) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  RECT client{};
  GetClientRect(shell.main(), &client);
  const json bounds = {client.left, client.top, client.right, client.bottom};
  EXPECT_EQ(shell.state()["controller"]["bounds"], bounds);
  EXPECT_EQ(shell.state()["controller"]["visible"], true);
  shell.app->post_to_ui([&] { ShowWindow(shell.main(), SW_MINIMIZE); });
  EXPECT_TRUE(desktop::wait_for([&] { return shell.state()["controller"]["visible"] == false; }));
  ASSERT_TRUE(shell.app->window("main")->restore());
  EXPECT_TRUE(desktop::wait_for([&] { return shell.state()["controller"]["visible"] == true; }));
  EXPECT_EQ(shell.state()["controller"]["bounds"], bounds);
  EXPECT_EQ(shell.state()["environments"], 1) << "a minimised window keeps its view";
}

// The kinds the fake hands out that the host keeps while its page is shown.
const char* const kViewObjects[] = {"Environment", "Controller", "WebView", "Settings"};

TEST_F(PageOnFakeRuntime, HiddenNothingOfTheViewLivesAndShownItComesBackWithTheFocus) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  shell.app->emit("before", 1);
  ASSERT_TRUE(desktop::wait_for([&] { return shell.delivered_events().size() == 1; }));

  std::shared_ptr<Window> w = shell.app->window("main");
  ASSERT_TRUE(w->hide());
  // Everything the runtime handed out is let go: its processes could end.
  ASSERT_TRUE(desktop::wait_for([&] { return shell.state()["alive"].empty(); }))
      << shell.state()["alive"];
  const std::vector<std::string> calls = shell.calls();
  for (const char* gone : {"Controller.Close", "Controller released", "WebView released",
                           "Settings released", "Environment released"}) {
    EXPECT_LT(index_of(calls, gone), calls.size()) << gone;
  }
  EXPECT_LT(index_of(calls, "Controller.Close"), index_of(calls, "Controller released"));

  // Emitted meanwhile, from the UI thread and another: they wait, in order.
  shell.app->post_to_ui([app = shell.app] { app->emit("while-hidden-1", 2); });
  ASSERT_TRUE(desktop::wait_for([&] { return shell.seen_events().size() == 2; }));
  std::thread([&] { shell.app->emit("while-hidden-2", 3); }).join();
  // Two alarms: each waits with its times and path, the newest alone with its photo.
  const std::string photo(100 * 1024, 'A');
  shell.app->emit("guard-triggered", json{{"photo_path", "p1"}, {"photo", photo}});
  shell.app->emit("guard-triggered", json{{"photo_path", "p2"}, {"photo", photo}});
  ASSERT_TRUE(desktop::wait_for([&] { return shell.seen_events().size() == 5; }));
  EXPECT_TRUE(shell.state()["alive"].empty()) << "an event made a view";
  shell.page({{"op", "reset"}});

  // Shown as the tray's 显示主界面 shows it.
  ASSERT_TRUE(w->restore());
  (void)w->set_focus();  // whether the system lets us to the front is not the point here
  ASSERT_TRUE(shell.wait_loaded());
  ASSERT_TRUE(desktop::wait_for([&] { return shell.delivered_events().size() == 5; }));
  EXPECT_EQ(shell.delivered_events(),
            (std::vector<std::string>{"before", "while-hidden-1", "while-hidden-2",
                                      "guard-triggered", "guard-triggered"}));
  std::vector<json> alarms;
  for (const json& m : shell.posted()) {
    EXPECT_EQ(m["delivered"], true) << m.dump().substr(0, 200);
    if (m["message"].value("event", "") == "guard-triggered") alarms.push_back(m["message"]);
  }
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0]["payload"]["photo_path"], "p1");
  EXPECT_FALSE(alarms[0]["payload"].contains("photo")) << "an older alarm kept its photo";
  EXPECT_EQ(alarms[1]["payload"]["photo_path"], "p2");
  EXPECT_TRUE(alarms[1]["payload"].value("photo", "") == photo) << "the newest lost its photo";
  const json s = shell.state();
  EXPECT_EQ(s["environments"], 2);
  EXPECT_EQ(s["controller"]["visible"], true);
  RECT client{};
  GetClientRect(shell.main(), &client);
  EXPECT_EQ(s["controller"]["bounds"],
            (json{client.left, client.top, client.right, client.bottom}));
  for (const char* kind : kViewObjects) EXPECT_EQ(s["alive"].value(kind, 0), 1) << kind;
  EXPECT_GE(s["controller"]["focus_moves"], 1) << "the page did not get the keys";
  const std::vector<std::string> again = shell.calls();
  EXPECT_LT(index_of(again, "Controller.get_CoreWebView2"),
            index_of(again, "Controller.MoveFocus(0)"));
}

// The page's process goes away (the runtime says ProcessFailed): a view of the three kinds that
// take the page along is made again, and says so in the log; the others the runtime brings back
// itself. The window and the commands never hear of it. The fourth new view within a minute is
// not made: the window says the runtime does not work.
TEST_F(PageOnFakeRuntime, AFailedProcessGivesANewViewWithWhatWasEmitted) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  const struct {
    int kind;
    const char* line;  // the log's; empty: no new view
  } rows[] = {
      {1,
       "webview2: the page's renderer process exited (ProcessFailed kind 1); the view is made "
       "again"},
      {3, ""},  // a frame's renderer
      {0, "webview2: the browser process exited (ProcessFailed kind 0); the view is made again"},
      {6, ""},  // the GPU process
      {2,
       "webview2: the page's renderer stopped responding (ProcessFailed kind 2); the view is "
       "made again"},
  };
  int environments = 1;
  int emitted = 0;
  for (const auto& row : rows) {
    const std::string name = "after-kind-" + std::to_string(row.kind);
    shell.app->post_to_ui([app = shell.app, name, kind = row.kind] {
      fake::control({{"op", "process_failed"}, {"kind", kind}});
      app->emit(name, kind);  // before the new view is there
    });
    ++emitted;
    const bool replaced = *row.line != '\0';
    if (replaced) ++environments;
    ASSERT_TRUE(desktop::wait_for([&] {
      const json s = shell.state();
      return s["environments"] == environments &&
             shell.delivered_events().size() == size_t(emitted);
    })) << "kind "
        << row.kind << ": " << shell.state();
    EXPECT_EQ(shell.delivered_events().back(), name);
    const std::vector<std::string> log = log_lines();
    if (replaced) {
      EXPECT_NE(std::find(log.begin(), log.end(), row.line), log.end()) << row.line;
      ASSERT_TRUE(shell.wait_loaded());
      EXPECT_TRUE(desktop::wait_for([&] {
        const json alive = shell.state()["alive"];
        return std::all_of(std::begin(kViewObjects), std::end(kViewObjects),
                           [&](const char* k) { return alive.value(k, 0) == 1; });
      })) << "the failed view was kept: "
          << shell.state()["alive"];
    } else {
      EXPECT_TRUE(
          log.back().starts_with("webview2: a helper process of the runtime failed "
                                 "(ProcessFailed kind " +
                                 std::to_string(row.kind) + ")"))
          << log.back();
    }
  }
  EXPECT_TRUE(IsWindowVisible(shell.main()));
  EXPECT_TRUE(shell.commands().empty());
  EXPECT_TRUE(label_text(shell.main()).empty());

  // A fourth within the minute: given up, and the window says so.
  shell.page({{"op", "process_failed"}, {"kind", 1}});
  ASSERT_TRUE(desktop::wait_for([&] { return !label_text(shell.main()).empty(); }));
  EXPECT_NE(label_text(shell.main()).find(L"未能启动"), std::wstring::npos);
  EXPECT_TRUE(desktop::wait_for([&] { return shell.state()["alive"].empty(); }))
      << shell.state()["alive"];
  EXPECT_EQ(shell.state()["environments"], environments);
  const std::vector<std::string> log = log_lines();
  EXPECT_TRUE(
      log.back().starts_with("webview2: the page's renderer process exited (ProcessFailed "
                             "kind 1), the 4th time within a minute; no new view"))
      << log.back();
}

// The header strip's press becomes the caption's: seen on the UI thread's queue and kept from the
// system's move loop, which would wait for a button that no one holds.
HWND g_drag_target = nullptr;
std::atomic<int> g_caption_presses{0};
LRESULT CALLBACK watch_caption(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == g_drag_target &&
      msg->message == WM_NCLBUTTONDOWN && msg->wParam == HTCAPTION) {
    ++g_caption_presses;
    msg->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

TEST_F(PageOnFakeRuntime, TheHeaderStripMovesTheWindow) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  g_drag_target = shell.main();
  std::promise<HHOOK> hooked;
  shell.app->post_to_ui([&] {
    hooked.set_value(
        SetWindowsHookExW(WH_GETMESSAGE, watch_caption, nullptr, GetCurrentThreadId()));
  });
  HHOOK hook = hooked.get_future().get();
  ASSERT_NE(hook, nullptr);
  shell.page({{"op", "post"}, {"string", R"({"id":12,"cmd":"__start_drag","args":{}})"}});
  std::optional<json> r = shell.reply_to(12);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["message"], (json{{"id", 12}, {"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(desktop::wait_for([] { return g_caption_presses.load() == 1; }));
  shell.app->post_to_ui([hook] { UnhookWindowsHookEx(hook); });
  EXPECT_TRUE(shell.commands().empty()) << "the drag is the shell's, not a command";
}

TEST_F(PageOnFakeRuntime, TheCloseButtonAsksThePageWhichClosesTheProgram) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell(with_setup([](const AppHandle& app) {
    // As the core's hook does.
    std::weak_ptr<App> weak = app;
    app->window("main")->on_event([weak](WindowEvent& ev) {
      ev.prevent_close();
      if (auto a = weak.lock()) a->emit("window_close_requested", nullptr);
    });
    return success();
  }));
  ASSERT_TRUE(shell.wait_loaded());
  PostMessageW(shell.main(), WM_SYSCOMMAND, SC_CLOSE, 0);  // the title bar's X
  ASSERT_TRUE(desktop::wait_for([&] { return shell.delivered_events().size() == 1; }));
  EXPECT_EQ(shell.delivered_events()[0], "window_close_requested");
  EXPECT_TRUE(IsWindowVisible(shell.main()));
  shell.page({{"op", "post"}, {"string", R"({"id":13,"cmd":"close_window","args":{}})"}});
  ASSERT_TRUE(shell.reply_to(13).has_value());
  EXPECT_EQ(shell.commands(), std::vector<std::string>{"close_window"});
}

// The rules of every desktop shell (shell/page_rules.h), here on WebView2: a slow command answers
// from a thread of its own while the UI thread goes on with the page's other commands ...
TEST_F(PageOnFakeRuntime, ASlowCommandAnswersLaterWhileTheUiThreadGoesOn) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  PageShell shell;
  ASSERT_TRUE(shell.wait_loaded());
  shell.page({{"op", "post"}, {"string", R"({"id":20,"cmd":"slow","args":{}})"}});
  shell.page({{"op", "post"}, {"string", R"({"id":21,"cmd":"get_armed_status","args":{}})"}});
  ASSERT_TRUE(shell.reply_to(21).has_value());
  shell.release_slow();
  std::optional<json> slow = shell.reply_to(20);
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ((*slow)["message"], (json{{"id", 20}, {"ok", true}, {"value", "slow done"}}));
  std::vector<int> order;
  for (const json& m : shell.posted()) order.push_back(m["message"]["id"]);
  EXPECT_EQ(order, (std::vector<int>{21, 20}));
}

// ... and only a web address the user clicked goes to the opener.
TEST_F(PageOnFakeRuntime, OnlyAClickedWebAddressGoesToTheOpener) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"120.0.2210.91");
  RecordingOpener opener;
  ShellConfig cfg;
  cfg.opener = &opener;
  PageShell shell(cfg);
  ASSERT_TRUE(shell.wait_loaded());
  const struct {
    const char* op;
    const char* uri;
    bool user;
  } cases[] = {
      {"navigate", "https://example.com/scripted", false},
      {"new_window", "https://example.com/popup", false},
      {"navigate", "mailto:someone@example.com", true},
      {"navigate", "file:///C:/Windows/win.ini", true},
      {"new_window", "ssh://example.com/", true},
      {"navigate", "https://example.com/clicked", true},
      {"new_window", "http://example.com/clicked-popup", true},
  };
  for (const auto& c : cases) {
    const json r = shell.page({{"op", c.op}, {"uri", c.uri}, {"user", c.user}});
    if (std::string_view(c.op) == "navigate") {
      EXPECT_EQ(r["cancelled"], true) << c.uri;
    } else {
      EXPECT_EQ(r["handled"], true) << c.uri;
      EXPECT_EQ(r["popup"], false) << c.uri;
    }
  }
  ASSERT_TRUE(desktop::wait_for([&] { return opener.opened().size() == 2; }));
  std::vector<std::string> opened = opener.opened();
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://example.com/clicked-popup",
                                              "https://example.com/clicked"}));
  EXPECT_EQ(shell.state()["view"]["source"], kIndex);
  const std::vector<std::string> log = log_lines();
  for (const char* line :
       {"navigation refused: https without a click", "navigation refused: mailto address",
        "navigation refused: file address", "navigation refused: ssh address"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
}

TEST_F(PageOnFakeRuntime, TooOldARuntimeIsRefusedWithTheMessage) {
  DESKTOP_REQUIRE(xdotool);
  fake::Runtime runtime(HKEY_CURRENT_USER, L"85.0.564.40");
  PageShell shell;
  ASSERT_TRUE(desktop::wait_for([&] { return !label_text(shell.main()).empty(); }));
  const std::wstring text = label_text(shell.main());
  EXPECT_NE(text.find(L"85.0.564.40"), std::wstring::npos);
  EXPECT_NE(text.find(L"过旧"), std::wstring::npos);
  EXPECT_NE(text.find(L"请安装"), std::wstring::npos);
  EXPECT_EQ(GetModuleHandleW(L"EmbeddedBrowserWebView.dll"), nullptr)
      << "an old runtime was loaded";
  const std::vector<std::string> log = log_lines();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(
      log.back().starts_with("webview2: the WebView2 runtime 85.0.564.40 is older than "
                             "86.0.616.0"))
      << log.back();
  EXPECT_NE(log.back().find("(HRESULT 0x"), std::string::npos);
}

TEST_F(PageOnFakeRuntime, WithoutAPageTheProgramAnswersInItsPlace) {
  DESKTOP_REQUIRE(xdotool);
  ShellConfig cfg;
  cfg.setup = [](const AppHandle& app) {
    app->emit("window_close_requested", nullptr);  // before the web view's failure is known
    return success();
  };
  cfg.page_answer = [](std::string_view event) -> std::optional<std::string> {
    if (event == "window_close_requested") return "close_window";
    return std::nullopt;
  };
  PageShell shell(std::move(cfg));
  ASSERT_TRUE(desktop::wait_for([&] { return shell.commands().size() == 1; }));
  shell.app->emit("guard-armed", nullptr);  // nothing to answer
  shell.app->emit("window_close_requested", nullptr);
  ASSERT_TRUE(desktop::wait_for([&] { return shell.commands().size() == 2; }));
  EXPECT_EQ(shell.commands(), (std::vector<std::string>{"close_window", "close_window"}));
  EXPECT_NE(label_text(shell.main()).find(L"没有找到"), std::wstring::npos);
}

// The whole core on the shell, with no runtime at all.
class CoreWithoutRuntime : public WithProfile {
 protected:
  void start() {
    platform_.emplace(
        Platform{input_, screen_, workstation_, processes_, opener_, secrets_, clock_, power_});
    win32::Options options;
    options.window_class = L"LidwardNoRuntimeTest";
    options.webview.emplace();
    options.webview->loader.program_folder = fake::fresh_temp_dir("lidward-program").wstring();
    options.event_sink = [this](std::string_view name, const Json&) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name);
    };
    ui_ = std::thread([this, options] {
      win32::Win32Backend backend(options);
      backend.on_started(
          [this](const std::shared_ptr<win32::Win32App>& a) { started_.set_value(a); });
      exit_code_ = run(backend, *platform_);
    });
    app_ = started_.get_future().get();
  }
  void stop() {
    app_->quit(0);
    ui_.join();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void choose_tray_item(int downs) {
    HWND tray = reinterpret_cast<HWND>(app_->tray_hwnd());
    PostMessageW(tray, app_->tray_callback_message(), 1, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(desktop::wait_for([&] {
      menu = FindWindowW(L"#32768", nullptr);
      return menu && IsWindowVisible(menu);
    }));
    for (int i = 0; i < downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(desktop::wait_for([&] {
      HWND m = FindWindowW(L"#32768", nullptr);
      return !m || !IsWindowVisible(m);
    }));
  }

  win::WinInputProbe input_;
  win::GdiScreenCapture screen_;
  win::WinWorkstation workstation_;
  win::WinProcessRunner processes_;
  RecordingOpener opener_;
  win::DpapiSecretStore secrets_;
  VirtualClock clock_;
  FakePowerWatch power_;
  std::optional<Platform> platform_;
  std::promise<std::shared_ptr<win32::Win32App>> started_;
  std::shared_ptr<win32::Win32App> app_;
  std::thread ui_;
  int exit_code_ = -1;
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(CoreWithoutRuntime, SaysSoAndTheTrayStillArmsAndDisarms) {
  DESKTOP_REQUIRE(xdotool);
  start();
  HWND main = reinterpret_cast<HWND>(app_->main_hwnd());
  ASSERT_TRUE(desktop::wait_for([&] { return !label_text(main).empty(); }));
  const std::wstring text = label_text(main);
  EXPECT_NE(text.find(L"没有找到 Microsoft Edge WebView2 运行时"), std::wstring::npos);
  EXPECT_NE(text.find(L"请安装"), std::wstring::npos);
  EXPECT_NE(text.find(L"托盘图标仍然可用"), std::wstring::npos);
  const std::vector<std::string> log = log_lines();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "Corvelle starting...");
  EXPECT_EQ(log[1], "setup: entering");
  EXPECT_EQ(log[2], "setup: tray done");
  EXPECT_TRUE(log[3].starts_with("webview2: no WebView2 runtime is registered")) << log[3];
  EXPECT_NE(log[3].find("(HRESULT 0x80070002: "), std::string::npos) << log[3];

  choose_tray_item(2);  // 布防
  ASSERT_TRUE(desktop::wait_for([&] { return !events().empty(); }));
  EXPECT_EQ(events(), std::vector<std::string>{"guard-armed"});
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_TRUE(fs::exists(root_ / "roaming" / "lidward" / "decoy_screenshot.bmp"));
  choose_tray_item(3);  // 撤防
  ASSERT_TRUE(desktop::wait_for([&] { return events().size() == 2; }));
  EXPECT_EQ(events()[1], "guard-disarmed");
  EXPECT_TRUE(desktop::wait_for([&] { return IsWindowVisible(main) != 0; }));
  stop();
  EXPECT_EQ(exit_code_, 0);
}

}  // namespace
