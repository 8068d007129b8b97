#pragma once
// Owners of what GLib and GTK hand out for the caller to free: strings of
// g_strdup's kind (g_free), null-terminated arrays of them (g_strfreev),
// references to objects (g_object_unref) and dialog windows
// (gtk_widget_destroy). Held from the call on, they are freed on every way
// out, also when copying a string into a std::string runs out of memory.
#include <gtk/gtk.h>

#include <memory>

namespace vellumark {

struct TGFree {
  void operator()(gchar* text) const noexcept { g_free(text); }
};
struct TGStrfreev {
  void operator()(gchar** list) const noexcept { g_strfreev(list); }
};
struct TGObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct TGtkWidgetDestroy {
  void operator()(GtkWidget* widget) const noexcept { gtk_widget_destroy(widget); }
};

// A string to free with g_free; null when the call gave none.
using TGString = std::unique_ptr<gchar, TGFree>;
// A null-terminated array of strings to free with g_strfreev.
using TGStrv = std::unique_ptr<gchar*, TGStrfreev>;
// One reference to a GObject.
template <typename T>
using TGObjectRef = std::unique_ptr<T, TGObjectUnref>;
// A dialog window, destroyed with its widgets.
using TGtkDialog = std::unique_ptr<GtkWidget, TGtkWidgetDestroy>;

}  // namespace vellumark
