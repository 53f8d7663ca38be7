/* Another program's window for the Wayland tests: it takes the focus when it maps, as a new
   window does, and reports on standard output what it gets: "mapped", "focus 1|0", "key NAME".
   A line "present" on standard input asks for the focus again; end of input ends it. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static gboolean on_key(GtkWidget *w, GdkEventKey *e, gpointer d) {
  (void)w;
  (void)d;
  printf("key %s\n", gdk_keyval_name(e->keyval) ? gdk_keyval_name(e->keyval) : "?");
  return TRUE;
}

static gboolean on_focus(GtkWidget *w, GdkEventFocus *e, gpointer d) {
  (void)w;
  (void)d;
  printf("focus %d\n", e->in ? 1 : 0);
  return FALSE;
}

static gboolean on_map(GtkWidget *w, GdkEvent *e, gpointer d) {
  (void)w;
  (void)e;
  (void)d;
  printf("mapped\n");
  return FALSE;
}

static gboolean on_stdin(GIOChannel *ch, GIOCondition c, gpointer window) {
  (void)c;
  gchar *line = NULL;
  if (g_io_channel_read_line(ch, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (strncmp(line, "present", 7) == 0) gtk_window_present(GTK_WINDOW(window));
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  gtk_init(&argc, &argv);
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), argc > 1 ? argv[1] : "Other");
  gtk_window_set_default_size(GTK_WINDOW(w), 320, 200);
  g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(w, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_stdin, w);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
