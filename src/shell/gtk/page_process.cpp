#include "shell/gtk/page_process.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <link.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "product.h"
#include "shell/assets.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_script.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/elf_needed.h"
#include "shell/gtk/keyboard_grab.h"
#include "shell/gtk/page_channel.h"
#include "shell/gtk/page_environment.h"
#include "shell/gtk/shell_parts.h"
#include "shell/gtk/web_view_script.h"
#include "shell/page_gate.h"
#include "shell/page_rules.h"
#include "support/alarm_trace.h"
#include "support/base64.h"
#include "support/env.h"
#include "support/json.h"
#include "support/log.h"

// Generated from page_theme.gresource.xml.
extern "C" void lidward_page_theme_register_resource(void);

namespace lidward::shell {

namespace {

using gtk_parts::asset_uri;
using gtk_parts::is_own_uri;
using gtk_parts::kMessageHandler;
using gtk_parts::kScheme;
using gtk_parts::random_token;

std::string text_of(const Json& init, const char* key) {
  auto it = init.find(key);
  return it != init.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int int_of(const Json& init, const char* key, int fallback) {
  auto it = init.find(key);
  return it != init.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

bool flag_of(const Json& init, const char* key, bool fallback) {
  auto it = init.find(key);
  return it != init.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The owner minimised the window: iconified now and not before, while still shown.
bool newly_iconified(const GdkEventWindowState* event) {
  return (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
         (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
         (event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) == 0;
}

// [[noreturn]] without tearing WebKit down: its helper processes end with our sockets.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The page process starts with an empty theme of its own (page_env::kStartingTheme), unless a
// theme was named; the desktop's follows once the page's load is on its way, parsed while the web
// process starts. GTK_THEME keeps naming ours: the desktop's comes in as the screen's theme.
struct StartingTheme {
  void begin() {
    const char* theme = std::getenv("GTK_THEME");
    on_ = theme && std::string_view(theme) == page_env::kStartingTheme;
    if (on_) lidward_page_theme_register_resource();
  }

  void load_desktop_theme() {
    if (!on_) return;
    on_ = false;
    gchar* name = nullptr;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name,
                 "gtk-application-prefer-dark-theme", &dark, nullptr);
    GtkCssProvider* theme =
        gtk_css_provider_get_named(name && *name ? name : "Adwaita", dark ? "dark" : nullptr);
    g_free(name);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(theme),
                                              GTK_STYLE_PROVIDER_PRIORITY_THEME);
  }

 private:
  bool on_ = false;
};

StartingTheme starting_theme;

// WebKit's speech voice binds some 31 000 of its own symbols at load, each looked up through the
// libraries ahead of it. Our program names it first (see the build), so each lookup ends at
// once; WebKit's own processes get it first through their preload list. That is about 20 ms of
// each process's start. No other library defines its symbols.
constexpr std::string_view kEarlyLibrary = "libflite_cmu_time_awb.so";

std::string early_library() {
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        const std::string_view base = name.substr(name.rfind('/') + 1);
        if (!base.starts_with(kEarlyLibrary)) return 0;
        *static_cast<std::string*>(out) = name;
        return 1;
      },
      &path);
  return path.find_first_of(" :") == std::string::npos ? path : std::string();
}

// Where libglvnd and Mesa look by default.
constexpr const char* kEglVendorDir = "/usr/share/glvnd/egl_vendor.d";
constexpr std::string_view kDriverDir = LIDWARD_GL_DRIVER_DIR;

// The web process sets up GL as it starts: with Mesa, its driver and the LLVM that the driver
// links, 20 000 symbols each looked up through the 180 libraries loaded before it (some 20 ms).
// Named first in its preload list, LLVM is searched first. Only where Mesa is the one GL vendor:
// the web process of another loads no LLVM.
std::string mesa_llvm(const page_env::Environment& env) {
  if (page_env::get(env, "__EGL_VENDOR_LIBRARY_FILENAMES") ||
      page_env::get(env, "__EGL_VENDOR_LIBRARY_DIRS")) {
    return {};
  }
  std::error_code ec;
  bool mesa = false;
  for (const auto& vendor : std::filesystem::directory_iterator(kEglVendorDir, ec)) {
    if (vendor.path().filename() != "50_mesa.json") return {};
    mesa = true;
  }
  if (!mesa) return {};
  const std::optional<std::string_view> dirs = page_env::get(env, "LIBGL_DRIVERS_PATH");
  const std::string_view dir = dirs && !dirs->empty() ? *dirs : kDriverDir;
  // Mesa builds its drivers as one library under many names; the software one is always there.
  std::string llvm;
  for (const std::string& lib :
       needed_libraries(std::filesystem::path(dir.substr(0, dir.find(':'))) / "swrast_dri.so")) {
    if (lib.starts_with("libLLVM") && lib.find_first_of(" :/") == std::string::npos) llvm = lib;
  }
  return llvm;
}

// The window as asked for, made to fit the work area of its monitor (the screen without the
// panels): at GDK_SCALE=2 the 600 logical pixels are 1200 device pixels, more than a laptop's
// 768, and the dialog's buttons went off the screen. The page scrolls its content.
struct Placement {
  int width;
  int height;
  std::optional<std::pair<int, int>> at;
};

// What the window manager's title bar and border may take around the content.
constexpr int kFrameAllowance = 40;
constexpr int kSmallest = 240;

Placement fit_to_work_area(int width, int height, std::optional<std::pair<int, int>> at) {
  Placement p{width, height, at};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return p;
  GdkMonitor* monitor = at ? gdk_display_get_monitor_at_point(display, at->first, at->second)
                           : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return p;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return p;
  p.height = std::max(kSmallest, std::min(height, area.height - kFrameAllowance));
  p.width = std::max(kSmallest, std::min(width, area.width));
  if (p.at) {
    // A place kept from before must not leave the window's foot below the work area.
    p.at->first = std::clamp(p.at->first, area.x, std::max(area.x, area.x + area.width - p.width));
    p.at->second = std::clamp(p.at->second, area.y,
                              std::max(area.y, area.y + area.height - p.height - kFrameAllowance));
  }
  return p;
}

class PageHost {
 public:
  explicit PageHost(int fd)
      : channel_(fd, [this](page::Frame f) { on_frame(std::move(f)); }, [] { end_process(0); }) {}

  void ready() { channel_.send(page::Kind::Ready, {}); }

 private:
  void on_frame(page::Frame frame) {
    switch (frame.kind) {
      case page::Kind::Init:
        start(frame.body);
        break;
      case page::Kind::Event:
        alarm_trace::mark(alarm_trace::tagged(frame.body), "page-received");
        deliver(std::move(frame.body));
        break;
      case page::Kind::Reply:
        answer(frame.body);
        break;
      case page::Kind::Later:
        answer_later(frame.body);
        break;
      case page::Kind::Window:
        window_op(frame.body);
        break;
      case page::Kind::Quit:
        quit();
        break;
      case page::Kind::Keyboard: {
        Result<void> r = apply_keyboard_hold(frame.body == "1");
        holding_ = r && frame.body == "1";
        if (holding_) claim_page_focus();
        // A round trip before the answer: a let-go still in our output buffer would leave the
        // resident's tray menu without the keyboard, and so closed.
        gdk_display_sync(gdk_display_get_default());
        channel_.send(page::Kind::KeyboardAnswer, r ? std::string() : r.error());
        break;
      }
      default:
        break;  // a resident's frame kind only
    }
  }

  void start(const std::string& text) {
    if (window_) return;
    Result<Json> parsed = parse_strict_json(text);
    if (!parsed || !parsed->is_object()) end_process(3);
    const Json& init = *parsed;
    automation_ = env::automation();
    g_set_application_name(product::kName);

    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = w;
    gtk_window_set_title(GTK_WINDOW(w), text_of(init, "title").c_str());
    gtk_window_set_resizable(GTK_WINDOW(w), flag_of(init, "resizable", false) ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(w), flag_of(init, "decorations", true) ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(w), flag_of(init, "closable", true) ? TRUE : FALSE);
    const std::optional<std::pair<int, int>> at =
        init.contains("x") && init.contains("y")
            ? std::optional<std::pair<int, int>>({int_of(init, "x", 0), int_of(init, "y", 0)})
            : std::nullopt;
    const Placement place = fit_to_work_area(int_of(init, "width", 480),
                                             int_of(init, "height", 600), at);
    const int width = place.width;
    const int height = place.height;
    gtk_window_set_default_size(GTK_WINDOW(w), width, height);
    if (place.at) {
      gtk_window_move(GTK_WINDOW(w), place.at->first, place.at->second);
    } else if (flag_of(init, "centered", true)) {
      gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    }
    if (std::string icon = text_of(init, "icon_file"); !icon.empty()) {
      gtk_window_set_icon_from_file(GTK_WINDOW(w), icon.c_str(), nullptr);
    } else if (std::string name = text_of(init, "icon_name"); !name.empty()) {
      gtk_window_set_icon_name(GTK_WINDOW(w), name.c_str());
    }

    Json platform = Json::object();
    platform["os"] = text_of(init, "os");
    platform["defaultPhotoFolder"] = text_of(init, "default_photo_folder");
    view_ = create_view(platform);
    // A window that cannot be resized takes its child's request as its size.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
    g_signal_connect(w, "delete-event", G_CALLBACK(&PageHost::on_delete), this);
    g_signal_connect(w, "window-state-event", G_CALLBACK(&PageHost::on_window_state), this);
    g_signal_connect(w, "map-event", G_CALLBACK(&PageHost::on_map), this);
    g_signal_connect(w, "destroy", G_CALLBACK(&PageHost::on_destroy), this);

    std::string start = asset_uri("/" + text_of(init, "url"));
    webkit_web_view_load_uri(view_, start.c_str());
    starting_theme.load_desktop_theme();
    // The desktop's launch feedback ends as the window maps (the resident kept the id out of our
    // environment, where the toolkit would have taken it out).
    if (std::string id = text_of(init, "startup_id"); !id.empty()) {
      if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        gdk_x11_display_set_startup_notification_id(gdk_display_get_default(), id.c_str());
      } else {
        gtk_window_set_startup_id(GTK_WINDOW(w), id.c_str());
      }
    }
    gtk_widget_show_all(w);
    // The view is the window's keyboard focus: without it the page never counts as focused, and
    // neither :focus nor a focus ring shows, though the keys arrive.
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    if (flag_of(init, "focused", true)) gtk_window_present(GTK_WINDOW(w));
  }

  WebKitWebView* create_view(const Json& platform) {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, kScheme, &PageHost::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    if (automation_) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started",
                       G_CALLBACK(&PageHost::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge_token_ = random_token();
    const std::string source = bridge_script(gtk::kBridgeHead, platform, bridge_token_);
    const gchar* allow[] = {"lidward://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::lidward",
                     G_CALLBACK(&PageHost::on_invoke), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kMessageHandler, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    if (automation_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // One small static page: GPU compositing (software GL on most of our machines) costs about
    // 100 MiB of resident memory and buys nothing here.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
        "settings", settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
        nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);  // the view keeps it
    g_signal_connect(view, "decide-policy", G_CALLBACK(&PageHost::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&PageHost::on_load_changed), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&PageHost::on_button_press), this);
    return view;
  }

  // -- events and answers from the resident

  void deliver(std::string message) {
    if (gtk_parts::is_stage(message)) message = serve_staged(std::move(message));
    if (!gate_.open()) alarm_trace::mark(alarm_trace::tagged(message), "page-waiting");
    if (std::optional<std::string> now = gate_.pass(std::move(message))) evaluate(std::move(*now));
  }

  // What waited for this page goes in once it has settled (shell/page_gate.h). Its load reaches
  // us after every message it posted before, and the events' calls after every answer, in order.
  void deliver_settled(std::vector<std::string> batch) {
    if (batch.empty()) return;
    for (const auto& m : batch) alarm_trace::mark(alarm_trace::tagged(m), "page-settled");
    if (view_) gtk_parts::deliver_batch(view_, std::move(batch));
  }

  void evaluate(std::string message) {
    if (!view_) return;
    gtk_parts::deliver_event(view_, std::move(message));
  }

  struct Waiting {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // The resident answers it later: the events need not wait for it.
  void answer_later(const std::string& body) {
    std::optional<BridgeId> id = page::later_id(body);
    if (!id || waiting_.find(*id) == waiting_.end()) return;
    deliver_settled(gate_.answered(*id));
  }

  void answer(const std::string& body) {
    auto parts = page::split_id(body);
    if (!parts) return;
    auto it = waiting_.find(parts->first);
    if (it == waiting_.end()) return;
    Waiting w = it->second;
    waiting_.erase(it);
    return_reply(w, std::string(parts->second));
    deliver_settled(gate_.answered(parts->first));
  }

  static void return_reply(Waiting w, const std::string& text) {
    JSCValue* result = jsc_value_new_string(w.context, text.c_str());
    webkit_script_message_reply_return_value(w.reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(w.reply);
    g_object_unref(w.context);
  }

  // A hide ends the page process instead (Quit).
  void window_op(std::string_view name) {
    const std::optional<WindowOp> op = window_op_named(name);
    if (!window_ || !op) return;
    GtkWindow* w = GTK_WINDOW(window_);
    switch (*op) {
      case WindowOp::Show:
        gtk_widget_show(window_);
        break;
      case WindowOp::Unminimize:
        gtk_window_deiconify(w);
        break;
      case WindowOp::Focus:
        if (!gtk_widget_get_visible(window_)) return;  // focusing an unmapped window fails
        gtk_window_present_with_time(w, GDK_CURRENT_TIME);
        if (GdkWindow* g = gtk_widget_get_window(window_)) gdk_window_focus(g, GDK_CURRENT_TIME);
        claim_page_focus();
        break;
      case WindowOp::Restore:
        gtk_widget_show(window_);
        gtk_window_deiconify(w);
        gtk_window_present_with_time(w, GDK_CURRENT_TIME);
        break;
      case WindowOp::Hide:
        break;
    }
  }

  // While this process holds the keyboard, the X server tells the window of its focus only as a
  // grab's (NotifyGrab, NotifyWhileGrabbed), which GTK does not count: the page would never be
  // focused, and no :focus or focus ring would show in the disarm dialog, though its keys arrive.
  // So when the X focus is the window's, GTK is told so.
  void claim_page_focus() {
    if (!window_ || !gtk_widget_get_mapped(window_)) return;
    GdkWindow* ours = gtk_widget_get_window(window_);
    GdkDisplay* display = gdk_display_get_default();
    if (!ours || !display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = gdk_x11_display_get_xdisplay(display);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    // GDK gives the X focus to a child window of the toplevel's own.
    const ::Window top = gdk_x11_window_get_xid(ours);
    if (focus != top) {
      ::Window root = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned count = 0;
      if (focus <= 1 || !XQueryTree(x, focus, &root, &parent, &children, &count)) return;
      if (children) XFree(children);
      if (parent != top) return;
    }
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(window_))) return;
    GdkEvent* in = gdk_event_new(GDK_FOCUS_CHANGE);
    in->focus_change.window = GDK_WINDOW(g_object_ref(ours));
    in->focus_change.send_event = TRUE;
    in->focus_change.in = TRUE;
    gtk_widget_send_focus_change(window_, in);
    gdk_event_free(in);
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    // The focus comes a moment after the map; asked for once it may be there.
    g_timeout_add(100, [](gpointer d) -> gboolean {
      auto* host = static_cast<PageHost*>(d);
      if (host->holding_) host->claim_page_focus();
      return G_SOURCE_REMOVE;
    }, self);
    return FALSE;
  }

  // Hidden means gone: the position goes back first, and our keyboard hold with the window, so
  // that the resident can take it at once.
  void quit() {
    std::string where;
    if (window_) {
      gint x = 0;
      gint y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      where = std::to_string(x) + " " + std::to_string(y);
      gtk_widget_hide(window_);
    }
    (void)apply_keyboard_hold(false);
    // A round trip: the server has let go of our grab before the resident asks for its own.
    gdk_display_sync(gdk_display_get_default());
    channel_.send(page::Kind::Position, where);
    channel_.finish();
    end_process(0);
  }

  // -- the staged photo

  // A staged photo (the screenshot's 8 MB data URL) reaches the page as a short address of ours
  // that serves its bytes: the web process's main thread neither takes in the text (some 70 ms)
  // nor reads a data URL, and the page decodes the bytes off its main path. The Base64 is decoded
  // on a thread of GLib's as it arrives; a request before that waits for it.
  static constexpr std::string_view kPhotoPath = "/__photo/";
  struct Photo {
    uint64_t id = 0;
    std::string mime;
    std::optional<std::string> bytes;  // decoded; empty when the text was no Base64
    std::vector<WebKitURISchemeRequest*> waiting;
  };
  struct Decoding {
    std::string message;
    size_t at = 0;  // where its Base64 begins
    uint64_t id = 0;
    std::string bytes;
    bool ok = false;
  };

  std::string serve_staged(std::string message) {
    static constexpr std::string_view kData = "data:";
    static constexpr std::string_view kBase64 = ";base64,";
    const std::string_view text = gtk_parts::staged_text(message);
    const size_t mark = text.find(kBase64);
    if (!text.starts_with(kData) || mark == std::string_view::npos) return message;
    auto photo = std::make_shared<Photo>();
    photo->id = ++photos_;
    photo->mime = std::string(text.substr(kData.size(), mark - kData.size()));
    const size_t at = static_cast<size_t>(text.data() - message.data()) + mark + kBase64.size();
    std::string short_stage = alarm_trace::tag(alarm_trace::tagged(message)) +
                              gtk_parts::stage_message(std::string(gtk_parts::kOrigin) +
                                                       std::string(kPhotoPath) +
                                                       std::to_string(photo->id));
    if (photo_) answer_waiting(*photo_);  // the page moved on: nothing for those
    photo_ = photo;
    GTask* task = g_task_new(nullptr, nullptr, &PageHost::on_photo_decoded, this);
    g_task_set_task_data(task, new Decoding{std::move(message), at, photo->id, {}, false},
                         [](gpointer p) { delete static_cast<Decoding*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
      auto* d = static_cast<Decoding*>(data);
      Result<std::string> bytes = base64_decode(std::string_view(d->message).substr(d->at));
      std::string().swap(d->message);
      if (bytes) {
        d->bytes = std::move(*bytes);
        d->ok = true;
      }
      g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
    return short_stage;
  }

  static void on_photo_decoded(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    auto* d = static_cast<Decoding*>(g_task_get_task_data(G_TASK(result)));
    if (!self->photo_ || self->photo_->id != d->id) return;
    self->photo_->bytes = d->ok ? std::move(d->bytes) : std::string();
    self->answer_waiting(*self->photo_);
  }

  // Each waiting request gets the photo's bytes, or "not found" when there are none (any more).
  void answer_waiting(Photo& photo) {
    std::vector<WebKitURISchemeRequest*> waiting;
    waiting.swap(photo.waiting);
    for (WebKitURISchemeRequest* r : waiting) {
      answer_photo(r, photo.bytes ? photo_ : nullptr);
      g_object_unref(r);
    }
  }

  void answer_photo(WebKitURISchemeRequest* request, const std::shared_ptr<Photo>& photo) {
    if (!photo || !photo->bytes || photo->bytes->empty()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such photo");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes stay where they are, held by the stream for as long as WebKit reads.
    auto* held = new std::shared_ptr<Photo>(photo);
    GBytes* bytes = g_bytes_new_with_free_func(
        photo->bytes->data(), photo->bytes->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<Photo>*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(photo->bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, photo->mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Only the photo staged last is there.
  void on_photo_request(WebKitURISchemeRequest* request, std::string_view id) {
    if (!photo_ || id != std::to_string(photo_->id)) {
      answer_photo(request, nullptr);
      return;
    }
    if (!photo_->bytes) {
      photo_->waiting.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
      return;
    }
    answer_photo(request, photo_);
  }

  // -- the web view

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (const char* path = webkit_uri_scheme_request_get_path(request);
        is_own_uri(uri) && path && std::string_view(path).starts_with(kPhotoPath)) {
      static_cast<PageHost*>(data)->on_photo_request(
          request, std::string_view(path).substr(kPhotoPath.size()));
      return;
    }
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
    GInputStream* stream = g_memory_input_stream_new_from_data(
        body.data(), static_cast<gssize>(body.size()), nullptr);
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
        std::string(content_security_policy_for(asset ? asset->path : std::string_view()))
            .c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    Waiting w{webkit_script_message_reply_ref(reply),
              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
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
      return_reply(w, encode_bridge_reply(InvokeOutcome{
                          false, nullptr,
                          "the command bridge serves only the top document of the embedded pages"}));
      return TRUE;
    }
    text.erase(0, self->bridge_token_.size());
    // The window move is ours alone; every command is the resident's to run, decoded there.
    Result<BridgeMessage> msg = decode_bridge_message(text);
    if (msg && msg->cmd == kStartDragCommand) {
      self->begin_window_drag();
      return_reply(w, encode_bridge_reply(InvokeOutcome{true, nullptr, {}}));
      return TRUE;
    }
    const BridgeId id = self->next_id_++;
    self->waiting_.emplace(id, w);
    self->gate_.asked(id);
    self->channel_.send(page::Kind::Request, page::with_id(id, text));
    return TRUE;
  }

  void begin_window_drag() {
    if (!window_ || last_press_.button != 1) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button),
                               static_cast<gint>(last_press_.x_root),
                               static_cast<gint>(last_press_.y_root), last_press_.time);
    last_press_.button = 0;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      self->last_press_ = {event->button, event->x_root, event->y_root, event->time};
    }
    return FALSE;  // the page still gets the click
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    const NavigationDecision d = decide_navigation(
        {uri, is_own_uri(uri), type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
         webkit_navigation_action_is_user_gesture(action) != FALSE});
    if (d.kind == NavigationDecision::Kind::Load) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (d.kind == NavigationDecision::Kind::LoadInMainWindow) {
      webkit_web_view_load_uri(self->view_, uri.c_str());
    } else if (d.open) {
      self->channel_.send(page::Kind::Open, uri);  // the resident runs the opener
    } else if (!d.log.empty()) {
      debug_log(d.log);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      self->gate_.load_started();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->gate_.each_waiting(
          [](const std::string& s) { alarm_trace::mark(alarm_trace::tagged(s), "page-loaded"); });
      self->deliver_settled(self->gate_.loaded());
      const gint64 ms = (g_get_monotonic_time() - self->born_) / 1000;
      self->channel_.send(page::Kind::Loaded, std::to_string(ms));
    }
  }

  // The close button is the resident's to decide on; the window stays until it says.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<PageHost*>(data)->channel_.send(page::Kind::CloseRequest, {});
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer) { end_process(0); }

  // Only the owner's minimise: a hide of ours withdraws the window without iconifying it, and a
  // focus loss changes no state bit.
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if (newly_iconified(event)) {
      static_cast<PageHost*>(data)->channel_.send(page::Kind::Minimized, {});
    }
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product::kName);
    webkit_application_info_set_version(info, product::kVersionMajor, product::kVersionMinor,
                                        product::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&PageHost::on_create_web_view), self);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<PageHost*>(data)->view_;
  }

  page::Channel channel_;
  const gint64 born_ = g_get_monotonic_time();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool automation_ = false;
  bool holding_ = false;  // this process holds the keyboard
  PageGate<std::string> gate_;  // events for the page, held until it has settled
  std::map<BridgeId, Waiting> waiting_;
  BridgeId next_id_ = 1;
  std::string bridge_token_;
  std::shared_ptr<Photo> photo_;  // the photo staged last
  uint64_t photos_ = 0;
  struct Press {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
  };
  Press last_press_;
};

enum class Child { Web, Network, Other };

Child child_of(const gchar* const* argv) {
  for (const gchar* const* arg = argv; arg && *arg; ++arg) {
    const std::string_view a = *arg;
    const std::string_view base = a.substr(a.rfind('/') + 1);
    if (base == "WebKitWebProcess") return Child::Web;
    if (base == "WebKitNetworkProcess") return Child::Network;
  }
  return Child::Other;
}

// WebKit starts its processes through GLib's launcher, with the environment it copied from ours:
// what was for the page process alone goes, and WebKit's processes get their preload lists. The
// network process draws nothing and gets no LLVM.
void prepare_child_environment(GSubprocessLauncher* launcher, const gchar* const* argv) {
  page_env::Environment env = page_env::for_child(page_env::current(), {});
  const Child child = child_of(argv);
  std::vector<std::string> preload;
  if (child == Child::Web) {
    if (std::string llvm = mesa_llvm(env); !llvm.empty()) preload.push_back(std::move(llvm));
  }
  if (child != Child::Other) {
    if (std::string early = early_library(); !early.empty()) preload.push_back(std::move(early));
  }
  env = page_env::for_child(std::move(env), preload);
  std::vector<gchar*> strv;
  for (std::string& entry : env) strv.push_back(entry.data());
  strv.push_back(nullptr);
  g_subprocess_launcher_set_environ(launcher, strv.data());  // copies it
}

std::optional<int> channel_fd(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with(page::kChannelFdOption)) continue;
    arg.remove_prefix(page::kChannelFdOption.size());
    int fd = -1;
    auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), fd);
    if (ec == std::errc() && ptr == arg.data() + arg.size() && fd >= 0) return fd;
  }
  return std::nullopt;
}

}  // namespace

int run_page_process(int argc, char** argv) {
  const std::optional<int> fd = channel_fd(argc, argv);
  if (!fd) {
    std::fputs("lidward-page: started by lidward alone\n", stderr);
    return 2;
  }
  // Nothing here changes the environment: the resident started us with what we need
  // (page_environment.h), and WebKit's processes get theirs at their spawn.
  starting_theme.begin();
  // The resident names its own display's backend (GDK_BACKEND) in our environment.
  gdk_set_allowed_backends("x11,wayland");
  g_set_prgname("lidward");
  // As in the resident: settled before any WebKit process exists to inherit a dbus-launch pipe.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)bus;  // held for the process's life
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("lidward-page: cannot open the display\n", stderr);
    return 1;
  }
  static PageHost* host = new PageHost(*fd);  // lives as long as the process
  host->ready();
  gtk_main();
  end_process(0);
}

}  // namespace lidward::shell

// Ahead of GLib's own in the lookup (the program exports it, see the build): WebKit's spawn of its
// processes, which gives them their environment first.
extern "C" GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher,
                                                     const gchar* const* argv, GError** error) {
  using Spawn = GSubprocess* (*)(GSubprocessLauncher*, const gchar* const*, GError**);
  static const auto spawn =
      reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "g_subprocess_launcher_spawnv"));
  if (!spawn) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "GLib's process launcher not found");
    return nullptr;
  }
  lidward::shell::prepare_child_environment(launcher, argv);
  return spawn(launcher, argv, error);
}
