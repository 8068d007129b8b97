/* Helper of the window test, for the two things xdotool cannot do alone:
 *   window_test_helper drag FILE   shows a small window at (40, 560) that
 *                                  offers FILE as text/uri-list when dragged;
 *   window_test_helper close WINID asks window WINID to close, as a window
 *                                  manager's close button does. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gchar* g_uri;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                             guint time, gpointer user) {
  (void)widget, (void)context, (void)info, (void)time, (void)user;
  gchar* uris[] = {g_uri, NULL};
  gtk_selection_data_set_uris(data, uris);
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
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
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

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 3) {
    fprintf(stderr, "usage: window_test_helper drag FILE | close WINID (needs a display)\n");
    return 2;
  }
  if (strcmp(argv[1], "drag") == 0) return drag_source(argv[2]);
  if (strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  return 2;
}
