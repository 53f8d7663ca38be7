#include "shell/gtk/keyboard_grab.h"

#include <gtk/gtk.h>

#include <string>

#include "shell/shell.h"

namespace lidward::shell {

Result<void> apply_keyboard_hold(bool hold) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  if (!keyboard) return fail("the display has no keyboard");
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  // Whether the keyboard's grab is the one taken below (a menu of ours replaces it).
  const auto ours = [&] {
    GdkWindow* grab_window = nullptr;
    gboolean owner_events = FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const gboolean grabbed =
        gdk_device_grab_info_libgtk_only(display, keyboard, &grab_window, &owner_events);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return grabbed && grab_window == root;
  };
  if (!hold) {
    if (ours()) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_device_ungrab(keyboard, GDK_CURRENT_TIME);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return success();
  }
  // Any grab of this process keeps the keys from other programs too; taking the keyboard from
  // an open menu of ours would leave the menu without its keys. Once it closes, the next call
  // takes the grab again.
  if (gdk_display_device_is_grabbed(display, keyboard)) return success();
  // On the root window, which is always viewable, with owner events: our own windows still get
  // their keys as usual, every other key comes to us and goes nowhere. The device's grab, as the
  // seat's refuses any window it has not shown itself.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const GdkGrabStatus status =
      gdk_device_grab(keyboard, root, GDK_OWNERSHIP_NONE, TRUE,
                      static_cast<GdkEventMask>(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK),
                      nullptr, GDK_CURRENT_TIME);
  G_GNUC_END_IGNORE_DEPRECATIONS
  switch (status) {
    case GDK_GRAB_SUCCESS:
      return success();
    case GDK_GRAB_ALREADY_GRABBED:
      return fail(std::string(kKeyboardTakenMessage));
    case GDK_GRAB_FROZEN:
      return fail("another program's grab has frozen the keyboard");
    case GDK_GRAB_INVALID_TIME:
      return fail("another program grabbed the keyboard more recently");
    case GDK_GRAB_NOT_VIEWABLE:
      return fail("the root window is not viewable");
    default:
      return fail("the X server refused the keyboard grab");
  }
}

}  // namespace lidward::shell
