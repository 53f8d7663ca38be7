#include "shell/gtk/keyboard_grab.h"

#include <gtk/gtk.h>

#include <string>

#include "shell/shell.h"

namespace lidward::shell {

namespace {

enum class Device { Keyboard, Pointer };

// One device's hold: on the root window, which is always viewable, with owner events, so that our
// own windows get their input as usual and everything else comes to us and goes nowhere. The
// device's grab, as the seat's refuses any window it has not shown itself.
Result<void> apply_hold(Device which, bool hold, bool menu_closed) {
  const bool keys = which == Device::Keyboard;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device =
      seat ? (keys ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat)) : nullptr;
  if (!device) return fail(keys ? "the display has no keyboard" : "the display has no pointer");
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  // Whether the device's grab is the one taken below (a menu of ours replaces it).
  const auto ours = [&] {
    GdkWindow* grab_window = nullptr;
    gboolean owner_events = FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const gboolean grabbed =
        gdk_device_grab_info_libgtk_only(display, device, &grab_window, &owner_events);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return grabbed && grab_window == root;
  };
  if (!hold) {
    if (ours()) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_device_ungrab(device, GDK_CURRENT_TIME);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return success();
  }
  // Any grab of this process keeps the input from other programs too; taking the device from an
  // open menu of ours would leave the menu without it. Once it closes, the hold is taken again.
  if (!menu_closed && gdk_display_device_is_grabbed(display, device)) return success();
  const auto mask =
      keys ? static_cast<GdkEventMask>(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK)
           : static_cast<GdkEventMask>(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const GdkGrabStatus status =
      gdk_device_grab(device, root, GDK_OWNERSHIP_NONE, TRUE, mask, nullptr, GDK_CURRENT_TIME);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const char* name = keys ? "keyboard" : "pointer";
  switch (status) {
    case GDK_GRAB_SUCCESS:
      return success();
    case GDK_GRAB_ALREADY_GRABBED:
      return fail(std::string(keys ? kKeyboardTakenMessage : kPointerTakenMessage));
    case GDK_GRAB_FROZEN:
      return fail(std::string("another program's grab has frozen the ") + name);
    case GDK_GRAB_INVALID_TIME:
      return fail(std::string("another program grabbed the ") + name + " more recently");
    case GDK_GRAB_NOT_VIEWABLE:
      return fail("the root window is not viewable");
    default:
      return fail(std::string("the X server refused the ") + name + " grab");
  }
}

}  // namespace

Result<void> apply_keyboard_hold(bool hold, bool menu_closed) {
  return apply_hold(Device::Keyboard, hold, menu_closed);
}

Result<void> apply_pointer_hold(bool hold, bool menu_closed) {
  return apply_hold(Device::Pointer, hold, menu_closed);
}

}  // namespace lidward::shell
