#include "file_drop.hpp"

#include <string>
#include <utility>
#include <vector>

#include "dropped_uris.hpp"

namespace platform::gtk {

namespace {

template <class Fn>
GCallback gcb(Fn* fn) {
  return reinterpret_cast<GCallback>(fn);
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

struct FileDrop {
  std::function<void(const DragEvent&)> report;
  GdkDragContext* current = nullptr;  // the drag being taken, compared only, never dereferenced
  bool dropping = false;
  double x = -1, y = -1;
  guint pending_leave = 0;

  ~FileDrop() { cancel_leave(); }

  void cancel_leave() {
    if (pending_leave) g_source_remove(pending_leave);
    pending_leave = 0;
  }

  void send(DragEvent::Kind kind, std::vector<std::string> paths = {}) {
    DragEvent event;
    event.kind = kind;
    event.x = x;
    event.y = y;
    event.paths = std::move(paths);
    report(event);
  }
};

// Files from another program: the drag offers a URI list and did not start in this view.
bool is_file_drag(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) == view) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

// The page's CSS pixels: the view's logical pixels over its zoom.
void place(FileDrop& drop, WebKitWebView* view, gint x, gint y) {
  double zoom = webkit_web_view_get_zoom_level(view);
  if (!(zoom > 0)) zoom = 1;
  drop.x = x / zoom;
  drop.y = y / zoom;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* drop = static_cast<FileDrop*>(data);
  if (context != drop->current && !is_file_drag(widget, context)) return FALSE;  // the web view's
  drop->cancel_leave();
  const double old_x = drop->x, old_y = drop->y;
  place(*drop, WEBKIT_WEB_VIEW(widget), x, y);
  if (context != drop->current) {
    drop->current = context;
    drop->dropping = false;
    drop->send(DragEvent::Kind::Enter);
  }
  if (drop->x != old_x || drop->y != old_y) drop->send(DragEvent::Kind::Over);
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  gdk_drag_status(context, (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context),
                  time);
  return TRUE;
}

// GTK emits "drag-leave" before "drag-drop" too: the leave is reported once the event that
// caused it has been handled, unless a drop came of it.
void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* drop = static_cast<FileDrop*>(data);
  if (context != drop->current) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  drop->cancel_leave();
  drop->pending_leave = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* drop = static_cast<FileDrop*>(data);
        drop->pending_leave = 0;
        if (drop->dropping) return G_SOURCE_REMOVE;
        drop->current = nullptr;
        drop->send(DragEvent::Kind::Leave);
        return G_SOURCE_REMOVE;
      },
      drop, nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* drop = static_cast<FileDrop*>(data);
  if (context != drop->current) return FALSE;
  drop->cancel_leave();
  drop->dropping = true;
  place(*drop, WEBKIT_WEB_VIEW(widget), x, y);
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* drop = static_cast<FileDrop*>(data);
  if (context != drop->current || !drop->dropping) return;  // data the web view asked for
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** at = list; *at; ++at) uris.emplace_back(*at);
    g_strfreev(list);
  }
  std::vector<std::string> paths = local_paths_from_uris(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  drop->current = nullptr;
  drop->dropping = false;
  drop->send(DragEvent::Kind::Drop, std::move(paths));
}

}  // namespace

void take_file_drops(WebKitWebView* view, std::function<void(const DragEvent&)> report) {
  auto* drop = new FileDrop{std::move(report)};
  // Handlers run before the web view's own class handlers, which never see a file drag.
  g_object_set_data_full(G_OBJECT(view), "shell-file-drop", drop,
                         [](gpointer data) { delete static_cast<FileDrop*>(data); });
  g_signal_connect(view, "drag-motion", gcb(&on_motion), drop);
  g_signal_connect(view, "drag-leave", gcb(&on_leave), drop);
  g_signal_connect(view, "drag-drop", gcb(&on_drop), drop);
  g_signal_connect(view, "drag-data-received", gcb(&on_data), drop);
}

}  // namespace platform::gtk
