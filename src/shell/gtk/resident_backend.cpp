// The resident side of the Linux desktop shell: tray, keyboard hold and every command, with GTK
// for the tray alone. The window and its web view live in lidward-page, started while the window
// is shown and ended when it is hidden; the two speak over a private channel (page_channel.h).
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/x11_display_loss.h"
#include "shell/gtk/armed_surface.h"
#include "shell/bridge_protocol.h"
#include "shell/gtk/event_message.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/keyboard_grab.h"
#include "shell/gtk/page_channel.h"
#include "shell/gtk/page_environment.h"
#include "shell/gtk/shell_parts.h"
#include "shell/gtk/tray.h"
#include "shell/page_rules.h"
#include "support/alarm_trace.h"
#include "support/json_text.h"
#include "support/log.h"

namespace lidward::shell {

namespace {

constexpr const char* kPageProgram = "lidward-page";
constexpr std::string_view kStartupId = "DESKTOP_STARTUP_ID";

using gtk_parts::find_icon_file;
using gtk_parts::program_dir;

std::optional<std::pair<int, int>> parse_position(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  int x = 0;
  int y = 0;
  const char* mid = text.data() + space;
  const char* end = text.data() + text.size();
  auto a = std::from_chars(text.data(), mid, x);
  auto b = std::from_chars(mid + 1, end, y);
  if (a.ec != std::errc() || a.ptr != mid || b.ec != std::errc() || b.ptr != end) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

// The answer a thread waits for while the UI thread (and perhaps the page process) works.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<void>> result;

  void give(Result<void> r) {
    std::lock_guard lock(mu);
    if (result) return;
    result = std::move(r);
    cv.notify_all();
  }
};

class ResidentApp;

class ResidentWindow final : public OpWindow {
 public:
  ResidentWindow(ResidentApp& app, std::string label) : OpWindow(std::move(label)), app_(app) {}
  void on_event(std::function<void(WindowEvent&)> hook) override;
  bool shown() const override { return shown_.load(); }

  std::function<void(WindowEvent&)> hook;  // UI thread only
  // A page process is there, or asked for; false from the moment a hide is asked for.
  std::atomic<bool> shown_{false};

 private:
  bool apply(WindowOp op) override;
  ResidentApp& app_;
};

class ResidentApp final : public App, public std::enable_shared_from_this<ResidentApp> {
 public:
  ResidentApp(Application application, Opener* opener, ArmedSurfaceSink* wayland)
      : app_(std::move(application)),
        opener_(opener),
        wayland_(wayland),
        main_thread_(std::this_thread::get_id()) {}

  bool emit(std::string_view event, const Json& payload) override {
    std::string message;
    try {
      message = stager_.event(event, payload);
    } catch (const std::exception&) {
      return false;
    }
    alarm_trace::mark(alarm_trace::emitting(), "script-built");
    post([self = shared_from_this(), s = std::move(message)]() mutable {
      self->deliver(std::move(s));
    });
    return true;
  }

  void stage(std::string text) override {
    stager_.stage_and_send(text, [this](std::string message) {
      post([self = shared_from_this(), m = std::move(message)]() mutable {
        self->deliver(std::move(m));
      });
    });
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    if (main_window_ && main_window_->label() == label) return main_window_;
    return nullptr;
  }

  Result<void> create_tray(TrayConfig config) override;

  [[noreturn]] void exit(int code) override {
    if (on_main_thread() || !loop_running_.load()) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    post([code] {
      std::fflush(nullptr);
      std::_Exit(code);
    });
    for (;;) pause();
  }

  StateRegistry& state() override { return *app_.states; }

  Result<void> set_tray_state(const TrayState& state) override {
    if (!tray_.exists()) return fail("there is no tray");
    post([self = shared_from_this(), state] { self->tray_.apply(state); });
    return success();
  }
  Result<void> notify(std::string_view title, std::string_view body) override {
    return notifier_.notify(session_bus_, app_.context.product_name, title, body);
  }
  // Looked up on the UI thread; other threads get the last answer.
  bool tray_available() override {
    if (on_main_thread()) tray_host_.store(gtk_tray::tray_host_present(session_bus_));
    return tray_host_.load();
  }
  void watch_tray_host(std::function<void(bool)> changed) override {
    on_ui([self = shared_from_this(), changed = std::move(changed)]() mutable {
      self->tray_watcher_ = std::move(changed);
      self->tray_host_.store(gtk_tray::tray_host_present(self->session_bus_));
      self->host_watch_ = std::make_unique<gtk_tray::HostWatch>(self->session_bus_, [self] {
        const bool now = gtk_tray::tray_host_present(self->session_bus_);
        if (now == self->tray_host_.exchange(now) || !self->tray_watcher_) return;
        self->tray_watcher_(now);
      });
    });
  }
  Result<std::optional<std::string>> choose_folder(std::string_view title,
                                                   std::string_view start) override;
  Result<void> hold_keyboard(bool hold) override {
    if (on_main_thread()) {
      auto answer = std::make_shared<Answer>();
      apply_hold(hold, answer);
      // The page process answers later; the UI thread cannot wait for it.
      std::lock_guard lock(answer->mu);
      return answer->result ? *answer->result : success();
    }
    auto answer = std::make_shared<Answer>();
    post([self = shared_from_this(), hold, answer] { self->apply_hold(hold, answer); });
    std::unique_lock lock(answer->mu);
    // The monitor asks about once a second; a UI thread busy longer than that must not stall it.
    if (!answer->cv.wait_for(lock, std::chrono::seconds(1),
                             [&] { return answer->result.has_value(); })) {
      return fail(std::string("the UI thread did not answer within a second; the keyboard is ") +
                  (hold ? "grabbed" : "released") + " when it does");
    }
    return std::move(*answer->result);
  }
  // Held by the resident alone, window shown or not: its tray icon and menu keep their clicks
  // (owner events), a page window gets none while armed (its dialog takes the password and Enter).
  Result<void> hold_pointer(bool hold) override {
    auto answer = std::make_shared<Answer>();
    auto task = [self = shared_from_this(), hold, answer] {
      self->want_pointer_ = hold;
      // Under Wayland the armed surface takes the pointer with the keyboard.
      answer->give(self->surface_ ? success() : apply_pointer_hold(hold));
    };
    if (on_main_thread()) {
      task();
      std::lock_guard lock(answer->mu);
      return *answer->result;
    }
    post(std::move(task));
    std::unique_lock lock(answer->mu);
    if (!answer->cv.wait_for(lock, std::chrono::seconds(1),
                             [&] { return answer->result.has_value(); })) {
      return fail(std::string("the UI thread did not answer within a second; the pointer is ") +
                  (hold ? "grabbed" : "released") + " when it does");
    }
    return std::move(*answer->result);
  }

  // A menu of ours holds both; the locker needs them.
  void yield_to_locker() override {
    post([self = shared_from_this()] { self->tray_.close_menu(); });
  }

  Result<int> run();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `fn` on the UI thread after everything posted before it, from any thread.
  void post(std::function<void()> fn) {
    bool schedule = false;
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(fn));
      if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &ResidentApp::drain, this, nullptr);
  }

  // Runs `fn` at once on the UI thread, else posts it there.
  void on_ui(std::function<void()> fn) {
    if (on_main_thread()) {
      fn();
    } else {
      post(std::move(fn));
    }
  }

  // -- the window, UI thread only

  void show_page(WindowOp op) {
    if (page_ && !page_->leaving) {
      page_->channel->send(page::Kind::Window, std::string(window_op_name(op)));
      return;
    }
    const bool starts = op == WindowOp::Show || op == WindowOp::Restore;
    if (!starts) return;  // nothing to focus or restore until it is there
    if (page_) {
      show_again_ = true;  // once the page process that is ending has gone
      return;
    }
    start_page();
  }

  void hide_page() {
    show_again_ = false;
    if (!page_ || page_->leaving) return;
    page_->leaving = true;
    page_->channel->send(page::Kind::Quit, {});
  }

 private:
  friend class ResidentWindow;

  struct Page {
    pid_t pid = -1;
    uint64_t generation = 0;  // which page process: a late reply goes to the one that asked
    std::unique_ptr<page::Channel> channel;
    bool ready = false;    // its display is open
    bool leaving = false;  // told to end
    std::chrono::steady_clock::time_point started;
  };

  static gboolean drain(gpointer data) {
    auto* self = static_cast<ResidentApp*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mu_);
      batch.swap(self->tasks_);
      self->drain_scheduled_ = false;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  // Events go to the page process when one is there; otherwise they wait, in order, for the
  // next one, which delivers them once its page has loaded. A staged text goes to the page that
  // is there; an event that wants it is preceded by it wherever the page did not get it.
  void deliver(std::string message) {
    const uint32_t trace = alarm_trace::tagged(message);
    alarm_trace::mark(trace, "ui-thread");
    const bool live = page_ && !page_->leaving && page_->channel->open();
    if (gtk_parts::is_stage(message)) {
      const std::string_view text = gtk_parts::staged_text(message);
      staged_ = text.empty() ? nullptr : std::make_shared<const std::string>(text);
      page_has_stage_ = live && staged_;
      if (live) page_->channel->send(page::Kind::Event, std::move(message));
      return;
    }
    const bool wants_stage = gtk_parts::uses_stage(message);
    if (live) {
      if (wants_stage && !page_has_stage_ && staged_) {
        page_->channel->send(page::Kind::Event, gtk_parts::stage_message(*staged_));
      }
      alarm_trace::mark(trace, "channel-send");
      page_->channel->send(page::Kind::Event, std::move(message));
    } else {
      if (wants_stage && staged_) {
        // The newest photo alone waits in full: an earlier alarm's event keeps its times, steps
        // and photo path, and its screen is never the one a new page shows.
        for (auto it = queued_.begin(); it != queued_.end();) {
          if (gtk_parts::is_stage(*it)) {
            it = queued_.erase(it);
            continue;
          }
          gtk_parts::drop_stage_key(*it);
          ++it;
        }
        // Its text is held_stage_'s until a page comes.
        queued_.push_back(gtk_parts::stage_message({}));
        held_stage_.emplace(*staged_);
      }
      alarm_trace::mark(trace, "page-queued");
      queued_.push_back(std::move(message));
    }
    if (wants_stage) {
      staged_.reset();  // the page takes it with the event
      page_has_stage_ = false;
    }
  }

  void start_page();
  void on_page_frame(const page::Frame& frame);
  void page_gone();
  void answer_request(const std::string& body);
  void send_reply(uint64_t generation, std::string reply);
  // menu_closed: our tray menu has just let go of its grab (see apply_keyboard_hold).
  void apply_hold(bool hold, const std::shared_ptr<Answer>& answer, bool menu_closed = false);
  void place_surface(const std::shared_ptr<Answer>& answer = nullptr);
  static bool resident_grab_open();
  static void on_gdk_event(GdkEvent* event, gpointer data);
  static void retarget_to_our_window(GdkEvent* event);


  Application app_;
  Opener* opener_;
  ArmedSurfaceSink* wayland_;  // set: on Wayland, where the armed surface holds the input
  std::unique_ptr<ArmedSurface> surface_;  // UI thread
  std::thread::id main_thread_;
  std::atomic<bool> loop_running_{false};

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;

  // UI thread only from here on.
  std::shared_ptr<ResidentWindow> main_window_;
  std::unique_ptr<Page> page_;
  bool show_again_ = false;
  gint64 tray_pressed_at_ = 0;  // when a press let the page's keyboard go for our menu
  bool menu_opening() const {
    return tray_pressed_at_ != 0 &&
           g_get_monotonic_time() - tray_pressed_at_ < gint64{2} * G_USEC_PER_SEC;
  }
  uint64_t pages_started_ = 0;
  std::deque<std::string> queued_;
  gtk_parts::Stager stager_;                      // any thread
  std::shared_ptr<const std::string> staged_;     // UI thread: the text staged last
  std::optional<gtk_parts::HeldStage> held_stage_;  // UI thread: the queued stage's text
  bool page_has_stage_ = false;                   // ... and the page process there has it
  std::optional<std::pair<int, int>> position_;  // where the window was last
  bool want_hold_ = false;
  bool want_pointer_ = false;
  // The page process's keyboard requests in the order it answers them, with who waits (or
  // nobody).
  struct KeyboardRequest {
    bool hold;
    std::shared_ptr<Answer> answer;
  };
  std::deque<KeyboardRequest> keyboard_waiters_;
  bool page_holds_keyboard_ = false;
  gtk_tray::Tray tray_;
  gtk_tray::Notifier notifier_;
  std::atomic<bool> tray_host_{false};
  std::function<void(bool)> tray_watcher_;        // UI thread
  std::unique_ptr<gtk_tray::HostWatch> host_watch_;  // UI thread
  std::function<void(const AppHandle&, const std::string&)> on_menu_;
  std::string icon_file_;
  GDBusConnection* session_bus_ = nullptr;  // held for the process's life
};

// Posted even from the UI thread: an event emitted just before (the arming's, then its hide)
// must reach the page that is there when it was emitted.
bool ResidentWindow::apply(WindowOp op) {
  if (op == WindowOp::Hide) shown_.store(false);
  if (op == WindowOp::Show || op == WindowOp::Restore) shown_.store(true);
  app_.post([this, op] {
    if (op == WindowOp::Hide) {
      app_.hide_page();
    } else {
      app_.show_page(op);
    }
  });
  return true;
}
void ResidentWindow::on_event(std::function<void(WindowEvent&)> h) {
  app_.on_ui([this, h = std::move(h)]() mutable { hook = std::move(h); });
}

void ResidentApp::start_page() {
  page_has_stage_ = false;
  for (const auto& message : queued_) alarm_trace::mark(alarm_trace::tagged(message), "page-start");
  const std::filesystem::path program = program_dir() / kPageProgram;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    debug_log("cannot open the page channel");
    return;
  }
  // The page process finds its end as descriptor 3; dup2 clears close-on-exec there alone.
  constexpr int kChildFd = 3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
  const std::string path = program.string();
  std::string fd_arg = std::string(page::kChannelFdOption) + std::to_string(kChildFd);
  char* argv[] = {const_cast<char*>(path.c_str()), fd_arg.data(), nullptr};
  page_env::Environment env = page_env::current();
  // The launch's feedback is the window's to end: the id goes in the start message, so that the
  // toolkit there need not take it out of its environment.
  const std::string startup_id(page_env::get(env, kStartupId).value_or(""));
  page_env::unset(env, kStartupId);
  const std::string fonts = page_env::font_rules(env, program_dir());
  env = page_env::for_page_process(std::move(env), fonts);
  // The page's window goes where the resident's display is.
  page_env::set(env, "GDK_BACKEND", wayland_ ? "wayland" : "x11");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    debug_log("cannot start " + path + ": " + std::string(std::strerror(err)));
    return;
  }
  // Reaps it; an end other than its own clean exit is worth a line when the window vanished.
  g_child_watch_add(
      pid,
      [](GPid, gint status, gpointer) {
        if (WIFSIGNALED(status)) {
          debug_log("the page process was ended by signal " + std::to_string(WTERMSIG(status)));
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
          debug_log("the page process exited with " + std::to_string(WEXITSTATUS(status)));
        }
      },
      nullptr);

  page_ = std::make_unique<Page>();
  if (main_window_) main_window_->shown_.store(true);
  page_->pid = pid;
  page_->generation = ++pages_started_;
  page_->started = std::chrono::steady_clock::now();
  page_->channel = std::make_unique<page::Channel>(
      fds[0], [this](const page::Frame& f) { on_page_frame(f); },
      [self = weak_from_this()] {
        // Not from inside the channel, which is being closed.
        if (auto s = self.lock()) s->post([s] { s->page_gone(); });
      });

  const WindowConfig& cfg = app_.context.main_window;
  Json init = {{"title", cfg.title},
               {"url", cfg.url},
               {"width", cfg.width},
               {"height", cfg.height},
               {"resizable", cfg.resizable},
               {"decorations", cfg.decorations},
               {"closable", cfg.closable},
               {"centered", cfg.centered},
               {"focused", cfg.focused},
               {"icon_file", icon_file_},
               {"icon_name", app_.context.icon_name},
               {"os", app_.context.os},
               {"default_photo_folder", app_.context.default_photo_folder}};
  if (!startup_id.empty()) init["startup_id"] = startup_id;
  if (position_) {
    init["x"] = position_->first;
    init["y"] = position_->second;
  }
  page_->channel->send(page::Kind::Init, json_text(init));
  if (surface_) place_surface();
  while (!queued_.empty()) {
    std::string message = std::move(queued_.front());
    queued_.pop_front();
    if (gtk_parts::is_stage(message) && held_stage_) {
      message = gtk_parts::stage_message(held_stage_->text());
      held_stage_.reset();
    }
    alarm_trace::mark(alarm_trace::tagged(message), "channel-send");
    page_->channel->send(page::Kind::Event, std::move(message));
  }
}

void ResidentApp::page_gone() {
  if (!page_ || page_->channel->open()) return;
  if (!page_->leaving) debug_log("the page process ended by itself");
  page_.reset();
  // Its keyboard hold went with it: the resident's own takes over.
  page_holds_keyboard_ = false;
  if (surface_) place_surface();
  Result<void> held = want_hold_ && !surface_ ? apply_keyboard_hold(true) : success();
  while (!keyboard_waiters_.empty()) {
    if (auto& w = keyboard_waiters_.front().answer) w->give(held);
    keyboard_waiters_.pop_front();
  }
  if (show_again_) {
    show_again_ = false;
    start_page();
  } else if (main_window_) {
    main_window_->shown_.store(false);
  }
}

// The toolkit's own chooser (the desktop's, on a GTK desktop). The window lives in the page
// process, so the dialog cannot be its child: it is kept above instead, in the middle of the
// screen. Runs on the UI thread; the caller waits without a limit, as long as the owner looks.
Result<std::optional<std::string>> ResidentApp::choose_folder(std::string_view title,
                                                              std::string_view start) {
  if (on_main_thread()) return fail("the folder chooser cannot wait on the UI thread");
  struct Choice {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::optional<std::string>>> answer;
  };
  auto choice = std::make_shared<Choice>();
  post([choice, t = std::string(title), s = std::string(start)] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        t.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
        "选择", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // A folder still to be made opens at the nearest one that is there.
    std::error_code ec;
    std::filesystem::path at = s;
    while (!at.empty() && !std::filesystem::is_directory(at, ec) && at.has_relative_path()) {
      at = at.parent_path();
    }
    if (!at.empty() && std::filesystem::is_directory(at, ec)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), at.c_str());
    }
    // Answered from its response, not from a nested loop: what is posted meanwhile runs on.
    auto* held = new std::shared_ptr<Choice>(choice);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          std::optional<std::string> folder;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              folder = std::string(name);
              g_free(name);
            }
          }
          auto& c = *static_cast<std::shared_ptr<Choice>*>(data);
          {
            std::lock_guard lock(c->mu);
            if (!c->answer) c->answer = folder;
          }
          c->cv.notify_all();
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Choice>*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  });
  std::unique_lock lock(choice->mu);
  choice->cv.wait(lock, [&] { return choice->answer.has_value(); });
  return std::move(*choice->answer);
}

void ResidentApp::answer_request(const std::string& body) {
  auto parts = page::split_id(body);
  if (!parts) {
    debug_log("page channel: a request without its id");
    return;
  }
  const BridgeId id = parts->first;
  Result<BridgeMessage> msg = decode_bridge_message(parts->second);
  if (!msg) {
    page_->channel->send(page::Kind::Reply,
                         page::with_id(id, encode_bridge_reply({false, nullptr, msg.error()})));
    return;
  }
  const uint64_t generation = page_->generation;
  std::weak_ptr<ResidentApp> weak = shared_from_this();
  // An argument the page's JSON text dropped (a function) arrives as no object at all.
  const bool now = answer_command(
      app_.context, app_.handler, msg->cmd, msg->args, shared_from_this(),
      [weak](std::function<void()> task) {
        auto self = weak.lock();
        if (self) self->post(std::move(task));
        return self != nullptr;
      },
      [weak, generation, id](const InvokeOutcome& out) {
        if (auto self = weak.lock()) {
          self->send_reply(generation, page::with_id(id, encode_bridge_reply(out)));
        }
      });
  // The page process holds back what was emitted while it was away until its first answers
  // are in; one that comes later must not hold that up.
  if (!now && page_ && page_->generation == generation) {
    page_->channel->send(page::Kind::Later, page::with_id(id, {}));
  }
}

void ResidentApp::send_reply(uint64_t generation, std::string reply) {
  if (page_ && page_->generation == generation) {
    page_->channel->send(page::Kind::Reply, std::move(reply));
  }
}

void ResidentApp::on_page_frame(const page::Frame& frame) {
  switch (frame.kind) {
    case page::Kind::Ready:
      page_->ready = true;
      if (want_hold_ && !surface_) {
        // Two clients cannot both hold the keyboard: ours lets go, the page process's takes it.
        (void)apply_keyboard_hold(false);
        page_->channel->send(page::Kind::Keyboard, "1");
        keyboard_waiters_.push_back({true, nullptr});
      }
      break;
    case page::Kind::Request:
      answer_request(frame.body);
      break;
    case page::Kind::Loaded: {
      const auto since = std::chrono::steady_clock::now() - page_->started;
      debug_log("page loaded: " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) +
                " ms after the page process started (" + frame.body + " ms in it)");
      break;
    }
    case page::Kind::CloseRequest: {
      WindowEvent ev(WindowEventKind::CloseRequested);
      if (main_window_ && main_window_->hook) main_window_->hook(ev);
      if (!ev.close_prevented()) gtk_main_quit();
      break;
    }
    case page::Kind::Minimized: {
      if (!frame.body.empty()) {
        debug_log("page channel: a minimise with a body");
        break;
      }
      WindowEvent ev(WindowEventKind::Minimized);
      if (main_window_ && main_window_->hook) main_window_->hook(ev);
      break;
    }
    case page::Kind::Position:
      if (auto p = parse_position(frame.body)) position_ = p;
      // Its hold is gone with its window; ours takes over before the process has even ended.
      if (surface_) {
        place_surface();
      } else if (want_hold_) {
        (void)apply_keyboard_hold(true);
      }
      break;
    case page::Kind::Open:
      // The page process decided already; the opener runs here, so the address is checked here.
      if (opener_ && is_web_address(frame.body)) {
        if (Result<void> r = opener_->open(frame.body); !r) {
          debug_log("opening " + frame.body + " failed: " + r.error());
        }
      }
      break;
    case page::Kind::KeyboardAnswer: {
      Result<void> r = frame.body.empty() ? success() : fail(frame.body);
      if (keyboard_waiters_.empty()) break;
      KeyboardRequest w = std::move(keyboard_waiters_.front());
      keyboard_waiters_.pop_front();
      page_holds_keyboard_ = w.hold && r.ok();
      if (w.answer) {
        w.answer->give(std::move(r));
      } else if (!r) {
        debug_log("the page process could not hold the keyboard: " + r.error());
      }
      break;
    }
    default:
      debug_log("page channel: a frame the page process does not send");
      break;
  }
}

// While a page window is shown, the page process holds the keyboard on its own display
// connection (with owner events, so its window keeps its keys); otherwise the resident does.
// Under Wayland the armed surface is up while the guard holds the input, unless a page window is
// shown: that one is ours too, and the surface stands aside for it.
void ResidentApp::place_surface(const std::shared_ptr<Answer>& answer) {
  const bool page_shown = page_ && !page_->leaving;
  surface_->hold(want_hold_ && !page_shown, [answer](Result<void> r) {
    if (answer) answer->give(std::move(r));
  });
}

void ResidentApp::apply_hold(bool hold, const std::shared_ptr<Answer>& answer, bool menu_closed) {
  want_hold_ = hold;
  if (surface_) {
    place_surface(answer);
    return;
  }
  if (hold && page_ && page_->leaving && page_->channel->open()) {
    // The page process that is ending may still hold the keyboard, and two clients cannot: ours
    // takes it the moment that one has let go (its last frame, or its end).
    answer->give(success());
    return;
  }
  if (page_ && page_->ready && !page_->leaving && page_->channel->open()) {
    if (hold && !menu_closed && (resident_grab_open() || menu_opening())) {
      // Our tray menu has the keyboard for now (or is about to take it, between the press and
      // the release that opens it): any grab of ours keeps the keys from other programs too.
      // Once it closes, the next call hands the hold back to the page process.
      answer->give(success());
      return;
    }
    (void)apply_keyboard_hold(false);
    page_->channel->send(page::Kind::Keyboard, hold ? "1" : "0");
    keyboard_waiters_.push_back({hold, answer});
    return;
  }
  answer->give(apply_keyboard_hold(hold, menu_closed));
}

bool ResidentApp::resident_grab_open() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  return keyboard && gdk_display_device_is_grabbed(display, keyboard);
}

// Under the pointer hold GDK may take the pointer to have left our windows (the grab's own
// crossing events) and then hands a click on our tray icon to the root window the hold is on. It
// goes to our window under the pointer, as the hold's owner events mean it to.
void ResidentApp::retarget_to_our_window(GdkEvent* event) {
  const bool button = event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
  if ((!button && event->type != GDK_SCROLL) || !event->any.window ||
      gdk_window_get_window_type(event->any.window) != GDK_WINDOW_ROOT) {
    return;
  }
  GdkDevice* device = gdk_event_get_device(event);
  double x = 0;
  double y = 0;
  GdkWindow* under = device ? gdk_device_get_window_at_position_double(device, &x, &y) : nullptr;
  if (!under || under == event->any.window) return;
  g_object_unref(event->any.window);
  event->any.window = GDK_WINDOW(g_object_ref(under));
  if (button) {
    event->button.x = x;
    event->button.y = y;
  } else {
    event->scroll.x = x;
    event->scroll.y = y;
  }
}

// A press on the tray icon opens our menu, which must grab the keyboard or not open at all; the
// page process lets go of it first. The monitor's next hold, after the menu, hands it back.
void ResidentApp::on_gdk_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<ResidentApp*>(data);
  if (self->want_pointer_ && !self->surface_) retarget_to_our_window(event);
  if (event->type == GDK_BUTTON_PRESS && self->page_ && self->page_holds_keyboard_ &&
      self->page_->channel->open()) {
    self->tray_pressed_at_ = g_get_monotonic_time();
    self->page_->channel->send(page::Kind::Keyboard, "0");
    self->keyboard_waiters_.push_back({false, nullptr});
    if (!self->page_->channel->wait_for(page::Kind::KeyboardAnswer, 500)) {
      debug_log("the page process did not let go of the keyboard for the tray menu");
    }
  }
  gtk_main_do_event(event);
}

Result<void> ResidentApp::create_tray(TrayConfig config) {
  if (!on_main_thread()) return fail("the tray is built on the UI thread");
  on_menu_ = std::move(config.on_menu);
  // The menu's grab went with it: the holds come back at once, not at the guard's next check.
  tray_.on_menu_closed([this] {
    tray_pressed_at_ = 0;  // the menu that press was opening has come and gone
    if (want_hold_) apply_hold(true, std::make_shared<Answer>(), /*menu_closed=*/true);
    if (want_pointer_ && !surface_) {
      if (Result<void> r = apply_pointer_hold(true, /*menu_closed=*/true); !r) {
        debug_log("the pointer could not be held again after the tray menu: " + r.error());
      }
    }
  });
  return tray_.create(app_.context, config, [this](const std::string& id) {
    if (on_menu_) on_menu_(shared_from_this(), id);
  });
}

Result<int> ResidentApp::run() {
  // The guard watches X11 input, or, under Wayland, what reaches our armed surface; the window
  // lives on the same display.
  gdk_set_allowed_backends(wayland_ ? "wayland" : "x11");
  g_set_prgname("lidward");
  g_set_application_name(app_.context.product_name.c_str());
  icon_file_ = find_icon_file(app_.context.icon_name);
  main_window_ = std::make_shared<ResidentWindow>(*this, app_.context.main_window.label);
  // The page process starts first: its start-up is the longer one, and it needs nothing of ours
  // but the channel, which holds what we send until it reads.
  if (app_.context.main_window.visible) start_page();
  // Without a session bus in the environment GLib starts one through dbus-launch for whichever
  // thread asks first; asked here, before any other thread exists, it is settled once.
  session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // WebKit asks the session bus for the accessibility bus, and waits for it, before it starts
  // the page's web process; where none runs yet, the ask starts one first. Asked here without
  // waiting, it is up by the time the page process asks.
  if (session_bus_) {
    g_dbus_connection_call(session_bus_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                           "GetAddress", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(wayland_ ? "cannot reach the Wayland compositor" : "cannot open the X display");
  }
  if (wayland_) {
    surface_ = std::make_unique<ArmedSurface>(*wayland_, app_.context.product_name);
    surface_->start();
  }
  // Replaces GDK's handler, which ends the process without a word in the log.
  install_x_display_loss_handler();
  gdk_event_handler_set(&ResidentApp::on_gdk_event, this, nullptr);

  struct Start {
    ResidentApp* self;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Start*>(data)->self;
        if (self->app_.setup) {
          Result<void> r = self->app_.setup(self->shared_from_this());
          if (!r) {
            std::fprintf(stderr, "lidward: setup failed: %s\n", r.error().c_str());
            std::fflush(nullptr);
            std::_Exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new Start{this}, [](gpointer data) { delete static_cast<Start*>(data); });
  loop_running_.store(true);
  gtk_main();
  loop_running_.store(false);
  return 0;
}

class ResidentBackend final : public Backend {
 public:
  ResidentBackend(Opener* opener, ArmedSurfaceSink* wayland) : opener_(opener), wayland_(wayland) {}
  Result<int> run(Application app) override {
    auto shell = std::make_shared<ResidentApp>(std::move(app), opener_, wayland_);
    return shell->run();
  }

 private:
  Opener* opener_;
  ArmedSurfaceSink* wayland_;
};

}  // namespace

void prepare_gtk_environment() {
  // GDK would open OpenGL to choose its visuals, and with Mesa's software driver that maps
  // about 10 MiB of LLVM into a tray that draws nothing with it. The page process inherits the
  // setting: its web view composites without GL as well.
  g_setenv("GDK_GL", "disable", FALSE);
}

std::unique_ptr<Backend> make_gtk_backend(Opener* opener, ArmedSurfaceSink* wayland) {
  return std::make_unique<ResidentBackend>(opener, wayland);
}

}  // namespace lidward::shell
