/* A keyboard and a pointer for a headless wlroots compositor (sway), which has none: they stay
   while this runs, so that clients get their seat's keyboard and pointer, and they type and move
   as told, one command a line on standard input, each answered "ok" once the compositor has it:
     key CODE 1|0        a key by its kernel code, down or up
     motion DX DY        relative pointer motion
     button CODE 1|0     a button by its kernel code (272: left)
     wheel STEPS         vertical wheel steps
     layout NAMES        a new keymap with these XKB layouts ("us", "ru,us")
   Prints "ready" once both devices are there. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-client-protocol.h"
#include "virtual-pointer-client-protocol.h"

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *keyboards;
static struct zwlr_virtual_pointer_manager_v1 *pointers;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *iface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(iface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  } else if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    pointers = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static int send_keymap(struct zwp_virtual_keyboard_v1 *kb, const char *layouts) {
  struct xkb_context *ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_rule_names names = {NULL, NULL, layouts, NULL, NULL};
  struct xkb_keymap *keymap = ctx ? xkb_keymap_new_from_names(ctx, &names, 0) : NULL;
  char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
  int ok = 0;
  if (text) {
    size_t size = strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd >= 0 && write(fd, text, size) == (ssize_t)size) {
      zwp_virtual_keyboard_v1_keymap(kb, XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
      ok = 1;
    }
    if (fd >= 0) close(fd);
    free(text);
  }
  if (keymap) xkb_keymap_unref(keymap);
  if (ctx) xkb_context_unref(ctx);
  return ok;
}

int main(void) {
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "virtual_input: no Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!seat || !keyboards || !pointers) {
    fprintf(stderr, "virtual_input: the compositor offers no virtual keyboard or pointer\n");
    return 1;
  }
  struct zwp_virtual_keyboard_v1 *kb =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat);
  struct zwlr_virtual_pointer_v1 *ptr =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat);
  if (!send_keymap(kb, "us")) {
    fprintf(stderr, "virtual_input: no keymap\n");
    return 1;
  }
  wl_display_roundtrip(display);
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    unsigned a = 0, b = 0;
    double dx = 0, dy = 0;
    int steps = 0;
    char names[128];
    if (sscanf(line, "key %u %u", &a, &b) == 2) {
      zwp_virtual_keyboard_v1_key(kb, now_ms(), a, b);
    } else if (sscanf(line, "motion %lf %lf", &dx, &dy) == 2) {
      zwlr_virtual_pointer_v1_motion(ptr, now_ms(), wl_fixed_from_double(dx),
                                     wl_fixed_from_double(dy));
      zwlr_virtual_pointer_v1_frame(ptr);
    } else if (sscanf(line, "button %u %u", &a, &b) == 2) {
      zwlr_virtual_pointer_v1_button(ptr, now_ms(), a, b);
      zwlr_virtual_pointer_v1_frame(ptr);
    } else if (sscanf(line, "wheel %d", &steps) == 1) {
      zwlr_virtual_pointer_v1_axis_source(ptr, 0 /* wheel */);
      zwlr_virtual_pointer_v1_axis_discrete(ptr, now_ms(), 0 /* vertical */,
                                            wl_fixed_from_int(steps * 15), steps);
      zwlr_virtual_pointer_v1_frame(ptr);
    } else if (sscanf(line, "layout %127s", names) == 1) {
      if (!send_keymap(kb, names)) {
        printf("error no keymap\n");
        continue;
      }
    } else {
      printf("error %s", line);
      continue;
    }
    if (wl_display_roundtrip(display) < 0) return 1;
    printf("ok\n");
  }
  return 0;
}
