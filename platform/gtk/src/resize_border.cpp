#include "resize_border.hpp"

#include <cmath>

#include "gobject_ptr.hpp"

namespace platform::gtk {

std::optional<GdkWindowEdge> resize_edge_at(double x, double y, double width, double height, double border,
                                            double corner) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < border, right = x >= width - border;
  const bool top = y < border, bottom = y >= height - border;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Along an edge, the last `corner` pixels belong to the corner.
  const bool near_left = x < corner, near_right = x >= width - corner;
  const bool near_top = y < corner, near_bottom = y >= height - corner;
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

namespace {

constexpr unsigned kAnyButton =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// Lives as long as the content widget.
struct Border {
  GtkWindow* window;
  // The content's own cursor while the border shows a resize cursor in its place; the content
  // gets it back when the pointer leaves the border.
  GRef<GdkCursor> content_cursor;
  GRef<GdkCursor> shown;
  std::optional<GdkWindowEdge> shown_edge;
  bool showing = false;
};

template <class Fn>
GCallback gcb(Fn* fn) {
  return reinterpret_cast<GCallback>(fn);
}

// The edge under a pointer at the root coordinates (x_root, y_root), when the window may be
// resized from it now.
std::optional<GdkWindowEdge> edge_under(GtkWindow* window, double x_root, double y_root) {
  // A decorated window has the window manager's own borders.
  if (!gtk_window_get_resizable(window) || gtk_window_get_decorated(window)) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return std::nullopt;
  if (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  return resize_edge_at(x_root - origin_x, y_root - origin_y, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
}

void show_edge(Border& b, GdkWindow* target, std::optional<GdkWindowEdge> edge) {
  if (!edge) {
    if (b.showing) {
      gdk_window_set_cursor(target, b.content_cursor.get());
      b.content_cursor = {};
      b.shown = {};
      b.shown_edge.reset();
      b.showing = false;
    }
    return;
  }
  GdkCursor* current = gdk_window_get_cursor(target);
  if (b.showing && b.shown_edge == edge && current == b.shown.get()) return;
  // The content may have set a cursor of its own meanwhile (it answers motion it saw before
  // the pointer reached the border): that one is what it gets back.
  if (!b.showing || current != b.shown.get()) b.content_cursor = GRef<GdkCursor>::retain(current);
  b.shown = GRef<GdkCursor>::adopt(gdk_cursor_new_from_name(gdk_window_get_display(target), resize_cursor_name(*edge)));
  b.shown_edge = edge;
  b.showing = true;
  gdk_window_set_cursor(target, b.shown.get());
}

}  // namespace

void add_resize_border(GtkWindow* window, GtkWidget* content) {
  auto* border = new Border{window, {}, {}, std::nullopt, false};
  auto free_border = +[](gpointer data, GClosure*) { delete static_cast<Border*>(data); };
  gtk_widget_add_events(content, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);

  g_signal_connect_data(
      content, "motion-notify-event", gcb(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
        auto& b = *static_cast<Border*>(data);
        // With a button held the content is in the middle of something of its own (a selection,
        // a slider drag that left the window): it keeps every motion.
        if (event->state & kAnyButton) return FALSE;
        const auto edge = edge_under(b.window, event->x_root, event->y_root);
        show_edge(b, event->window, edge);
        // Over the border the content sees no motion, so it sets no cursor over ours.
        return edge ? TRUE : FALSE;
      }),
      border, free_border, GConnectFlags(0));

  g_signal_connect(content, "leave-notify-event",
                   gcb(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
                     show_edge(*static_cast<Border*>(data), event->window, std::nullopt);
                     return FALSE;
                   }),
                   border);

  g_signal_connect(content, "button-press-event",
                   gcb(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto& b = *static_cast<Border*>(data);
                     if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) {
                       // A double press on the border is no click for the content either.
                       return edge_under(b.window, event->x_root, event->y_root) ? TRUE : FALSE;
                     }
                     const auto edge = edge_under(b.window, event->x_root, event->y_root);
                     if (!edge) return FALSE;
                     gtk_window_begin_resize_drag(b.window, *edge, gint(event->button), gint(std::lround(event->x_root)),
                                                  gint(std::lround(event->y_root)), event->time);
                     return TRUE;
                   }),
                   border);
}

}  // namespace platform::gtk
