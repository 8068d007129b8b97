/* Helper of the window test, for the things xdotool cannot do alone:
 *   window_test_helper drag FILE   shows a small window at (40, 560) that
 *                                  offers FILE as text/uri-list when dragged,
 *                                  and ends once a drag is over: 0 when it was
 *                                  dropped and taken, 1 when it failed;
 *   window_test_helper close WINID asks window WINID to close, as a window
 *                                  manager's close button does;
 *   window_test_helper hints WINID prints the smallest size window WINID asks
 *                                  the window manager for, "WIDTH HEIGHT"
 *                                  ("none" when it asks for none). */
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gchar* g_uri;
static int g_drag_failed;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                             guint time, gpointer user) {
  (void)widget, (void)context, (void)info, (void)time, (void)user;
  gchar* uris[] = {g_uri, NULL};
  gtk_selection_data_set_uris(data, uris);
}

static gboolean on_drag_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result, gpointer user) {
  (void)widget, (void)context, (void)result, (void)user;
  g_drag_failed = 1;
  return FALSE;
}

static void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user) {
  (void)widget, (void)context, (void)user;
  gtk_main_quit();
}

static int drag_source(const char* file) {
  g_uri = g_filename_to_uri(file, NULL, NULL);
  if (g_uri == NULL) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 60);
  gtk_window_move(GTK_WINDOW(window), 40, 560);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry uri_list = {(gchar*)"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return g_drag_failed;
}

static int close_window(const char* id_text) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window window = (Window)strtoul(id_text, NULL, 0);
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

static int print_min_size(const char* id_text) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSizeHints hints;
  long supplied = 0;
  memset(&hints, 0, sizeof hints);
  if (!XGetWMNormalHints(display, (Window)strtoul(id_text, NULL, 0), &hints, &supplied) ||
      !(hints.flags & PMinSize)) {
    printf("none\n");
    return 0;
  }
  printf("%d %d\n", hints.min_width, hints.min_height);
  return 0;
}

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 3) {
    fprintf(stderr, "usage: window_test_helper drag FILE | close WINID | hints WINID (needs a display)\n");
    return 2;
  }
  if (strcmp(argv[1], "drag") == 0) return drag_source(argv[2]);
  if (strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  if (strcmp(argv[1], "hints") == 0) return print_min_size(argv[2]);
  return 2;
}
