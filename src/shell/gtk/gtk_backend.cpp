#include "shell/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/linux/x11_display_loss.h"
#include "shell/bridge_protocol.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/event_message.h"
#include "shell/gtk/keyboard_grab.h"
#include "shell/gtk/shell_parts.h"
#include "shell/gtk/web_view_script.h"
#include "shell/gtk/tray.h"
#include "support/alarm_trace.h"
#include "support/log.h"

namespace lidward::shell {

namespace {

using gtk_parts::dump;
using gtk_parts::find_icon_file;
using gtk_parts::is_own_uri;
using gtk_parts::is_web_uri;
using gtk_parts::kMessageHandler;
using gtk_parts::kOrigin;
using gtk_parts::kScheme;
using gtk_parts::random_token;

// The owner minimised the window: iconified now and not before, while still shown (a hide of
// ours withdraws it without iconifying; a focus loss changes no state bit).
bool newly_iconified(const GdkEventWindowState* event) {
  return (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
         (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
         (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) == 0;
}

class GtkApp;

class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  bool hide() override;
  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool restore() override;
  void on_event(std::function<void(WindowEvent&)> hook) override;

  // UI thread only.
  GtkWidget* widget = nullptr;
  std::function<void(WindowEvent&)> hook;

 private:
  bool run(std::function<void(GtkWindow*)> op);
  GtkApp& app_;
  std::string label_;
};

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(Application application, Opener* opener)
      : app_(std::move(application)), opener_(opener), main_thread_(std::this_thread::get_id()) {}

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

  // The view lives as long as the program, so a staged text simply goes first.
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
  Result<void> hold_keyboard(bool hold) override {
    if (on_main_thread()) return apply_keyboard_hold(hold);
    struct Answer {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Result<void>> result;
    };
    auto answer = std::make_shared<Answer>();
    post([self = shared_from_this(), hold, answer] {
      Result<void> r = apply_keyboard_hold(hold);
      std::lock_guard lock(answer->mu);
      answer->result = std::move(r);
      answer->cv.notify_all();
    });
    std::unique_lock lock(answer->mu);
    // The monitor asks about once a second; a UI thread busy longer than that must not stall it.
    if (!answer->cv.wait_for(lock, std::chrono::seconds(1),
                             [&] { return answer->result.has_value(); })) {
      return fail(std::string("the UI thread did not answer within a second; the keyboard is ") +
                  (hold ? "grabbed" : "released") + " when it does");
    }
    return std::move(*answer->result);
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
    if (schedule) {
      // A fresh idle source rather than g_main_context_invoke: that one runs at once when called
      // on the UI thread and would re-enter whatever is running there.
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::drain, this, nullptr);
    }
  }

 private:
  friend class GtkMainWindow;

  static gboolean drain(gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mu_);
      batch.swap(self->tasks_);
      self->drain_scheduled_ = false;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  void deliver(std::string message) {
    alarm_trace::mark(alarm_trace::tagged(message), "ui-thread");
    if (!page_ready_) {
      alarm_trace::mark(alarm_trace::tagged(message), "page-waiting");
      pending_.push_back(std::move(message));
      return;
    }
    evaluate(std::move(message));
  }

  void evaluate(std::string message) {
    if (!view_) return;  // the window is gone; nobody is listening
    gtk_parts::deliver_event(view_, std::move(message));
  }

  void flush_pending() {
    std::vector<std::string> batch;
    batch.swap(pending_);
    if (view_) gtk_parts::deliver_batch(view_, std::move(batch));
  }

  void create_main_window();
  WebKitWebView* create_view();
  void open_elsewhere(const std::string& uri);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data);
  static void return_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                           const InvokeOutcome& out);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);

  // WebKitGTK ignores the page's CSS drag region, so the header strip asks for a move drag
  // from the button press that started it.
  void begin_window_drag() {
    if (!main_window_ || !main_window_->widget || last_press_.button != 1) return;
    gtk_window_begin_move_drag(GTK_WINDOW(main_window_->widget), static_cast<gint>(last_press_.button),
                               static_cast<gint>(last_press_.x_root),
                               static_cast<gint>(last_press_.y_root), last_press_.time);
    last_press_.button = 0;
  }
  struct Press {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
  };
  Press last_press_;

  Application app_;
  Opener* opener_;
  std::thread::id main_thread_;
  std::atomic<bool> loop_running_{false};

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;

  // UI thread only from here on.
  std::shared_ptr<GtkMainWindow> main_window_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool automation_ = false;
  bool page_ready_ = false;
  std::vector<std::string> pending_;
  gtk_parts::Stager stager_;  // any thread
  gtk_tray::Tray tray_;
  gtk_tray::Notifier notifier_;
  std::atomic<bool> tray_host_{false};
  std::function<void(const AppHandle&, const std::string&)> on_menu_;
  std::string icon_file_;
  GDBusConnection* session_bus_ = nullptr;  // held for the process's life
  std::string bridge_token_;  // what the bridge script puts before each message
};

bool GtkMainWindow::run(std::function<void(GtkWindow*)> op) {
  if (app_.on_main_thread()) {
    if (!widget) return false;
    op(GTK_WINDOW(widget));
    return true;
  }
  app_.post([this, op = std::move(op)] {
    if (widget) op(GTK_WINDOW(widget));
  });
  return true;
}

bool GtkMainWindow::hide() {
  return run([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
bool GtkMainWindow::show() {
  return run([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
bool GtkMainWindow::unminimize() {
  return run([](GtkWindow* w) { gtk_window_deiconify(w); });
}
bool GtkMainWindow::set_focus() {
  return run([](GtkWindow* w) {
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) return;  // focusing an unmapped window fails
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    if (g) gdk_window_focus(g, GDK_CURRENT_TIME);
  });
}
bool GtkMainWindow::restore() {
  return run([](GtkWindow* w) {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
  });
}
void GtkMainWindow::on_event(std::function<void(WindowEvent&)> h) {
  auto install = [this, h = std::move(h)]() mutable { hook = std::move(h); };
  if (app_.on_main_thread()) {
    install();
  } else {
    app_.post(std::move(install));
  }
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = nullptr;
  if (is_own_uri(uri)) {
    // The manual's Chinese file name arrives percent-encoded.
    const char* raw = webkit_uri_scheme_request_get_path(request);
    char* decoded = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
    if (decoded) {
      asset = find_asset(decoded);
      g_free(decoded);
    }
  }
  static constexpr std::string_view kNotFound = "Not Found";
  std::string_view body = asset ? asset->bytes : kNotFound;
  std::string_view type = asset ? asset->mime : std::string_view("text/plain; charset=utf-8");
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(),
                                                             static_cast<gssize>(body.size()),
                                                             nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  std::string mime(type.substr(0, type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, asset ? 200 : 404,
                                        asset ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(
      headers, "Content-Security-Policy",
      std::string(content_security_policy_for(asset ? asset->path : std::string_view())).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkApp::on_invoke(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  InvokeOutcome out;
  const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  // Only our bridge script, which alone knows the token and runs in the top document of our
  // pages alone, is answered: not a frame, not another page's script.
  if (!page || !is_own_uri(page) || !text.starts_with(self->bridge_token_)) {
    out = {false, nullptr, "the command bridge serves only the top document of the embedded pages"};
  } else {
    text.erase(0, self->bridge_token_.size());
    Result<gtk::BridgeMessage> msg = gtk::decode_bridge_message(text);
    if (!msg) {
      out = {false, nullptr, msg.error()};
    } else {
      AppHandle handle = self->shared_from_this();
      if (msg->cmd == gtk::kStartDragMessage) {
        self->begin_window_drag();
        out = {true, nullptr, {}};
      } else {
        // The reply is kept until the command answers: at once, or from the thread of a slow
        // one, through the UI thread.
        webkit_script_message_reply_ref(reply);
        auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        std::weak_ptr<GtkApp> weak = self->shared_from_this();
        // An argument the page's JSON text dropped (a function) arrives as no object at all.
        (void)dispatch_command_async(
            self->app_.context, self->app_.handler, msg->cmd, msg->args, handle,
            [weak, reply, context](InvokeOutcome result) {
              auto give = [reply, context, r = std::move(result)] {
                return_reply(reply, context, r);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
              };
              auto app = weak.lock();
              if (!app || app->on_main_thread()) {
                give();
              } else {
                app->post(std::move(give));
              }
            });
        return TRUE;
      }
    }
  }
  return_reply(reply, jsc_value_get_context(value), out);
  return TRUE;
}

void GtkApp::return_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                          const InvokeOutcome& out) {
  JSCValue* result = jsc_value_new_string(context, gtk::encode_bridge_reply(out).c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

gboolean GtkApp::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->last_press_ = {event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;  // the page still gets the click
}

void GtkApp::open_elsewhere(const std::string& uri) {
  if (!opener_ || uri.empty() || uri.starts_with("about:")) return;
  // The opener returns once the program has started, so the UI thread may call it.
  if (Result<void> r = opener_->open(uri); !r) debug_log("opening " + uri + " failed: " + r.error());
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (is_own_uri(uri)) {
    // One window only: an embedded page asked for in a new window opens in the main one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      webkit_web_view_load_uri(self->view_, uri.c_str());
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Leaving the page goes to the opener only for a web address the user clicked: a script in the
  // page sends nobody anywhere, and no other scheme (file:, data:, ssh:, a foreign lidward://
  // host) reaches a program from here.
  if (is_web_uri(uri) && webkit_navigation_action_is_user_gesture(action)) {
    self->open_elsewhere(uri);
  } else if (!uri.starts_with("about:")) {
    debug_log("navigation refused: " + uri.substr(0, std::min<size_t>(uri.find(':'), 16)) +
              (is_web_uri(uri) ? " without a click" : " address"));
  }
  return TRUE;
}

void GtkApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->page_ready_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->page_ready_ = true;
    self->flush_pending();
  }
}

gboolean GtkApp::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  WindowEvent ev(WindowEventKind::CloseRequested);
  if (self->main_window_ && self->main_window_->hook) self->main_window_->hook(ev);
  return ev.close_prevented() ? TRUE : FALSE;
}

gboolean GtkApp::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!newly_iconified(event)) return FALSE;
  WindowEvent ev(WindowEventKind::Minimized);
  if (self->main_window_ && self->main_window_->hook) self->main_window_->hook(ev);
  return FALSE;
}

void GtkApp::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (self->main_window_) self->main_window_->widget = nullptr;
  self->view_ = nullptr;
  gtk_main_quit();
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->app_.context.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkApp::on_create_web_view), self);
}

WebKitWebView* GtkApp::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkApp*>(data)->view_;
}

WebKitWebView* GtkApp::create_view() {
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context_, kScheme, &GtkApp::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  Json platform = Json::object();
  platform["os"] = app_.context.os;
  platform["defaultPhotoFolder"] = app_.context.default_photo_folder;
  bridge_token_ = random_token();
  std::string source(gtk::kBridgeScript);
  for (const auto& [marker, value] : {std::pair<std::string, std::string>{
                                          "__LIDWARD_PLATFORM__", dump(platform)},
                                      {"__LIDWARD_TOKEN__", dump(Json(bridge_token_))}}) {
    source.replace(source.find(marker), marker.size(), value);
  }
  const gchar* allow[] = {"lidward://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::lidward",
                   G_CALLBACK(&GtkApp::on_invoke), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  if (automation_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // One small static page: GPU compositing (software GL on most of our machines) costs about
  // 100 MiB of resident memory and buys nothing here.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkApp::on_button_press), this);
  return view;
}

void GtkApp::create_main_window() {
  const WindowConfig& cfg = app_.context.main_window;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), app_.context.main_window.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(w), cfg.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(w), cfg.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(w), cfg.closable ? TRUE : FALSE);
  if (cfg.centered) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(w), cfg.width, cfg.height);
  if (!icon_file_.empty()) {
    gtk_window_set_icon_from_file(GTK_WINDOW(w), icon_file_.c_str(), nullptr);
  } else if (!app_.context.icon_name.empty()) {
    gtk_window_set_icon_name(GTK_WINDOW(w), app_.context.icon_name.c_str());
  }

  view_ = create_view();
  // A window that cannot be resized takes its child's request as its size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), cfg.width, cfg.height);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
  g_signal_connect(w, "delete-event", G_CALLBACK(&GtkApp::on_delete), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(&GtkApp::on_window_state), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&GtkApp::on_destroy), this);

  main_window_ = std::make_shared<GtkMainWindow>(*this, cfg.label);
  main_window_->widget = w;

  std::string start = gtk_asset_uri("/" + cfg.url);
  webkit_web_view_load_uri(view_, start.c_str());
  if (cfg.visible) {
    gtk_widget_show_all(w);
    if (cfg.focused) gtk_window_present(GTK_WINDOW(w));
  }
}

Result<void> GtkApp::create_tray(TrayConfig config) {
  if (!on_main_thread()) return fail("the tray is built on the UI thread");
  on_menu_ = std::move(config.on_menu);
  return tray_.create(app_.context, config, [this](const std::string& id) {
    if (on_menu_) on_menu_(shared_from_this(), id);
  });
}

Result<int> GtkApp::run() {
  // The guard watches X11 input; the window lives on the same display.
  gdk_set_allowed_backends("x11");
  g_set_prgname("lidward");
  g_set_application_name(app_.context.product_name.c_str());
  // Without a session bus in the environment GLib starts one through dbus-launch for whichever
  // thread asks first. A WebKit process started meanwhile inherits that pipe, and start-up then
  // waits for it for ever (seen with the HTTP inspector). Asked here, before any other thread or
  // process exists, it is settled once; the connection is kept so nobody asks again.
  session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
  // Replaces GDK's handler, which ends the process without a word in the log.
  install_x_display_loss_handler();
  const char* automation = std::getenv("LIDWARD_AUTOMATION");
  automation_ = automation && std::string_view(automation) == "1";
  icon_file_ = find_icon_file(app_.context.icon_name);

  struct Start {
    GtkApp* self;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Start*>(data)->self;
        self->create_main_window();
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

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Opener* opener) : opener_(opener) {}
  Result<int> run(Application app) override {
    auto shell = std::make_shared<GtkApp>(std::move(app), opener_);
    return shell->run();
  }

 private:
  Opener* opener_;
};

}  // namespace

std::string gtk_asset_uri(std::string_view path) { return gtk_parts::asset_uri(path); }

std::unique_ptr<Backend> make_gtk_backend(Opener* opener) {
  return std::make_unique<GtkBackend>(opener);
}

}  // namespace lidward::shell
