#include "shell/gtk/armed_surface.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <utility>

#include "platform/linux/wayland_keys.h"
#include "support/log.h"
#include "support/paths.h"

namespace lidward::shell {

namespace {

// How long a surface just shown may go without the focus before the hold says so.
constexpr guint kFocusWaitMs = 700;

constexpr const char* kFocusLost = "布防界面失去了键盘焦点";
constexpr const char* kClosed = "有人要关闭布防界面";
constexpr const char* kMinimised = "布防界面被最小化";
constexpr const char* kUnmapped = "布防界面被隐藏";
constexpr const char* kOutputs = "显示器接入或移除";

GdkRectangle desktop_bounds(GdkDisplay* display) {
  GdkRectangle all{0, 0, 0, 0};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    if (i == 0) {
      all = g;
    } else {
      gdk_rectangle_union(&all, &g, &all);
    }
  }
  return all;
}

// Where the decoy was taken, the armed surface of each output shows its part of it.
struct Decoy {
  GdkPixbuf* pixbuf = nullptr;
  GdkRectangle monitor{0, 0, 0, 0};
  GdkRectangle desktop{0, 0, 0, 0};
};

gboolean draw_decoy(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* d = static_cast<const Decoy*>(data);
  cairo_set_source_rgb(cr, 0.04, 0.04, 0.05);
  cairo_paint(cr);
  if (!d->pixbuf) return TRUE;
  if (d->desktop.width <= 0 || d->desktop.height <= 0) return TRUE;
  // The screenshot is of the whole desktop, in device pixels where outputs are scaled: this
  // output's rectangle of it.
  const double sx = gdk_pixbuf_get_width(d->pixbuf) / static_cast<double>(d->desktop.width);
  const double sy = gdk_pixbuf_get_height(d->pixbuf) / static_cast<double>(d->desktop.height);
  cairo_scale(cr, 1 / sx, 1 / sy);
  gdk_cairo_set_source_pixbuf(cr, d->pixbuf, (d->desktop.x - d->monitor.x) * sx,
                              (d->desktop.y - d->monitor.y) * sy);
  cairo_paint(cr);
  return TRUE;
}

void free_decoy(gpointer data, GClosure*) {
  auto* d = static_cast<Decoy*>(data);
  if (d->pixbuf) g_object_unref(d->pixbuf);
  delete d;
}

}  // namespace

// The windows' signal handlers, with the surface and the window's output.
struct SurfaceEvents {
  ArmedSurface* self;
  GdkRectangle monitor;

  Point at(double x, double y) const {
    return Point{monitor.x + static_cast<int32_t>(x), monitor.y + static_cast<int32_t>(y)};
  }

  static gboolean key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* e = static_cast<SurfaceEvents*>(data);
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
    guint* keyvals = nullptr;
    gint n = 0;
    std::vector<uint32_t> syms;
    if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, nullptr, &keyvals,
                                           &n)) {
      syms.assign(keyvals, keyvals + n);
      g_free(keyvals);
    }
    const uint32_t evdev = event->hardware_keycode >= 8 ? event->hardware_keycode - 8u : 0u;
    e->self->sink_.surface_key(watched_vk_of_key(evdev, syms), event->type == GDK_KEY_PRESS);
    return TRUE;  // nothing of ours acts on a key: the surface only hears it
  }

  static gboolean motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* e = static_cast<SurfaceEvents*>(data);
    e->self->sink_.surface_pointer(e->at(event->x, event->y));
    return TRUE;
  }

  static gboolean crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* e = static_cast<SurfaceEvents*>(data);
    if (event->type == GDK_ENTER_NOTIFY) e->self->sink_.surface_pointer(e->at(event->x, event->y));
    return FALSE;
  }

  static gboolean button(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<SurfaceEvents*>(data)->self->sink_.surface_button();
    return TRUE;
  }

  static gboolean focus(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<SurfaceEvents*>(data)->self->refocus_later();
    return FALSE;
  }

  static gboolean close(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<SurfaceEvents*>(data)->self->intrusion(kClosed);
    return TRUE;  // it stays
  }

  static gboolean state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if ((event->changed_mask & event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
      static_cast<SurfaceEvents*>(data)->self->intrusion(kMinimised);
    }
    return FALSE;
  }

  static gboolean unmapped(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<SurfaceEvents*>(data)->self->intrusion(kUnmapped);
    return FALSE;
  }
};

ArmedSurface::ArmedSurface(ArmedSurfaceSink& sink, std::string title)
    : sink_(sink), title_(std::move(title)) {}

void ArmedSurface::start() {
  GdkDisplay* display = gdk_display_get_default();
  available_ = display && GDK_IS_WAYLAND_DISPLAY(display);
  sink_.surface_available(
      available_, available_ ? std::string("full-screen windows on ") +
                                   gdk_display_get_name(display) + ", the focus watched"
                             : std::string("the toolkit is not on a Wayland display"));
  if (!available_) return;
  g_signal_connect(display, "monitor-added", G_CALLBACK(&ArmedSurface::on_monitors_changed), this);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(&ArmedSurface::on_monitors_changed),
                   this);
}

void ArmedSurface::hold(bool up, std::function<void(Result<void>)> answer) {
  if (!available_) {
    answer(up ? fail("no armed surface on this display") : success());
    return;
  }
  if (!up) {
    take_down();
    answer(success());
    return;
  }
  const bool showing = !up_;
  if (showing) show_all_outputs();
  if (focused_) {
    answer(success());
    return;
  }
  // Up already and another window has the focus: waiting would not bring it back, and the
  // monitor asks about once a second.
  if (!showing && waiting_.empty()) {
    answer(fail("another window has the keyboard focus, not our armed surface"));
    return;
  }
  waiting_.push_back(std::move(answer));
  struct Wait {
    ArmedSurface* self;
    unsigned generation;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFocusWaitMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        if (w->self->generation_ == w->generation && !w->self->focused_) {
          w->self->answer_waiting(
              fail("the compositor has not given our armed surface the keyboard focus"));
        }
        return G_SOURCE_REMOVE;
      },
      new Wait{this, generation_}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void ArmedSurface::show_all_outputs() {
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const GdkRectangle desktop = desktop_bounds(display);
  // Written by this arming, or removed when it could take none.
  GdkPixbuf* decoy =
      gdk_pixbuf_new_from_file(app_data_file("decoy_screenshot.bmp").string().c_str(), nullptr);
  up_ = true;
  ++generation_;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title_.c_str());
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    auto* events = new SurfaceEvents{this, {}};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &events->monitor);
    GtkWidget* area = gtk_drawing_area_new();
    auto* d = new Decoy{decoy ? GDK_PIXBUF(g_object_ref(decoy)) : nullptr, events->monitor, desktop};
    g_signal_connect_data(area, "draw", G_CALLBACK(draw_decoy), d, free_decoy, GConnectFlags{});
    gtk_container_add(GTK_CONTAINER(w), area);
    gtk_widget_add_events(w, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                 GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                 GDK_ENTER_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK |
                                 GDK_STRUCTURE_MASK);
    g_signal_connect(w, "key-press-event", G_CALLBACK(&SurfaceEvents::key), events);
    g_signal_connect(w, "key-release-event", G_CALLBACK(&SurfaceEvents::key), events);
    g_signal_connect(w, "motion-notify-event", G_CALLBACK(&SurfaceEvents::motion), events);
    g_signal_connect(w, "enter-notify-event", G_CALLBACK(&SurfaceEvents::crossing), events);
    g_signal_connect(w, "button-press-event", G_CALLBACK(&SurfaceEvents::button), events);
    g_signal_connect(w, "scroll-event", G_CALLBACK(&SurfaceEvents::button), events);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(&SurfaceEvents::focus), events);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(&SurfaceEvents::focus), events);
    g_signal_connect(w, "delete-event", G_CALLBACK(&SurfaceEvents::close), events);
    g_signal_connect(w, "window-state-event", G_CALLBACK(&SurfaceEvents::state), events);
    g_signal_connect(w, "unmap-event", G_CALLBACK(&SurfaceEvents::unmapped), events);
    g_object_set_data_full(G_OBJECT(w), "lidward-surface-events", events,
                           [](gpointer p) { delete static_cast<SurfaceEvents*>(p); });
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(w), screen, i);
    gtk_widget_show_all(w);
    gtk_window_present(GTK_WINDOW(w));
    windows_.push_back(w);
  }
  if (decoy) g_object_unref(decoy);
  debug_log("armed surface up on " + std::to_string(windows_.size()) + " output(s), " +
            (decoy ? "the decoy screenshot on it" : "dark"));
}

void ArmedSurface::take_down() {
  if (!up_) return;
  up_ = false;
  ++generation_;
  for (GtkWidget* w : windows_) {
    // Our own going is no intrusion: its handlers go first.
    g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         g_object_get_data(G_OBJECT(w), "lidward-surface-events"));
    gtk_widget_destroy(w);
  }
  windows_.clear();
  focused_ = false;
  sink_.surface_focus(false);
  answer_waiting(fail("the armed surface was taken down"));
  debug_log("armed surface down");
}

// Focus moves between two windows as a leave and an enter: judged once both are in.
void ArmedSurface::refocus_later() {
  if (focus_check_queued_) return;
  focus_check_queued_ = true;
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ArmedSurface*>(data);
        self->focus_check_queued_ = false;
        self->settle_focus();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void ArmedSurface::settle_focus() {
  bool focused = false;
  for (GtkWidget* w : windows_) focused = focused || gtk_window_is_active(GTK_WINDOW(w));
  focused = focused && up_;
  if (focused == focused_) return;
  focused_ = focused;
  sink_.surface_focus(focused);
  if (focused) {
    answer_waiting(success());
  } else {
    intrusion(kFocusLost);
  }
}

void ArmedSurface::intrusion(const char* what) {
  if (!up_) return;
  debug_log(std::string("armed surface: ") + what);
  sink_.surface_intrusion(what);
}

void ArmedSurface::answer_waiting(const Result<void>& r) {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& answer : waiting) answer(r);
}

void ArmedSurface::on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) {
  auto* self = static_cast<ArmedSurface*>(data);
  if (!self->up_) return;
  self->intrusion(kOutputs);
  // Every output gets its surface again, the new one too.
  self->take_down();
  self->show_all_outputs();
}

}  // namespace lidward::shell
