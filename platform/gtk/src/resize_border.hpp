#pragma once
// Resize borders for windows without decorations. GTK 3 gives an undecorated window none: the
// window manager only resizes it when asked to. A band along every edge and corner shows the
// matching resize cursor and hands a press there to the window manager's resize.
#include <gtk/gtk.h>

#include <optional>

namespace platform::gtk {

// The band's width in logical pixels; GTK scales logical pixels with the display.
inline constexpr double kResizeBorder = 5.0;
// How far a corner reaches along its two edges: a corner only as large as the band would be
// hard to find with the pointer.
inline constexpr double kResizeCornerReach = 3 * kResizeBorder;

// The edge or corner of a width × height window that the point (x, y), in the window's own
// logical coordinates, lies on; nothing inside the window and nothing outside it.
std::optional<GdkWindowEdge> resize_edge_at(double x, double y, double width, double height,
                                            double border = kResizeBorder, double corner = kResizeCornerReach);

// The cursor name for an edge, as cursor themes name them.
const char* resize_cursor_name(GdkWindowEdge edge);

// Gives `window` resize borders taken from the events of `content`, the widget that fills it
// (the web view), before the content sees them. Presses and motion elsewhere reach the content
// untouched. Resizing is offered only while the window is undecorated, resizable and neither
// maximised nor fullscreen.
void add_resize_border(GtkWindow* window, GtkWidget* content);

}  // namespace platform::gtk
