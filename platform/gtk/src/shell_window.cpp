/*
 * Lets callers query and drive one GTK top-level window from any thread. Each public query and
 * command here wraps its GTK calls in a lambda and passes it to on_ui. on_ui runs the lambda
 * synchronously through the UiThread, or returns an error once the window has been marked
 * destroyed. Reads turn GTK's logical units into physical pixels by multiplying by the widget's
 * integer scale factor, and writes divide by it. Monitor geometry is scaled the same way by a
 * shared helper. The press stored by remember_press is what start_dragging later uses to begin a
 * window move.
 */
#include "shell_window.hpp"

#include <cmath>
#include <optional>

namespace platform::gtk {

namespace {

// The error every wrapped call returns once the window is marked destroyed, naming the window by
// its quoted label.
Error gone(const std::string& label) { return make_error("window \"" + label + "\" no longer exists"); }

// Rounds to the nearest integer, halves away from zero. For example, logical 960 at scale 2 gives
// 1920.
std::int32_t to_physical(double logical, int scale) { return std::int32_t(std::lround(logical * scale)); }

// Monitor geometry comes in logical units, so both origin and size are multiplied by the monitor's
// own scale factor. A monitor with no model name gets an empty name.
Monitor describe(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model ? model : "";
  m.position = {to_physical(area.x, scale), to_physical(area.y, scale)};
  // For example, a 1920x1080 logical area at scale 2 is reported as 3840x2160.
  m.size = {std::uint32_t(area.width * scale), std::uint32_t(area.height * scale)};
  m.scale_factor = scale;
  return m;
}

}  // namespace

ShellWindow::ShellWindow(std::string label, GtkWindow* window, WebKitWebView* view, UiThread& ui)
    : label_(std::move(label)), window_(window), view_(view), ui_(ui) {}

ShellWindow::~ShellWindow() = default;

template <class T>
Result<T> ShellWindow::on_ui(const std::function<Result<T>()>& fn) {
  // The result is built inside the lambda, so it is held in an optional and filled in only when
  // the lambda runs.
  std::optional<Result<T>> out;
  // The lambda captures by reference. This relies on run_sync having run it before returning, so
  // out and fn are still alive.
  ui_.run_sync([&] {
    // The destroyed flag is read on the UI thread, in the same turn as the GTK calls it guards.
    if (destroyed_) {
      out.emplace(gone(label_));
    } else {
      out.emplace(fn());
    }
  });
  // Only valid because run_sync has already run the lambda, so out is always set here.
  return std::move(*out);
}

// Records only what a later gtk_window_begin_move_drag needs: button, root coordinates and event
// time. valid is set last.
void ShellWindow::remember_press(const GdkEventButton& event) {
  press_.button = event.button;
  press_.x_root = event.x_root;
  press_.y_root = event.y_root;
  press_.time = event.time;
  press_.valid = true;
}

// An integer factor, for example 2 on a doubled display. All size and position conversions in this
// class use it.
int ShellWindow::scale_ui() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

// Before the window is realized there is no GdkWindow. The empty state is then returned, so the
// maximized, minimized and fullscreen checks report false.
GdkWindowState ShellWindow::state_ui() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// gtk_window_get_size gives the logical client size. For example, 800x600 at scale 2 is reported
// as 1600x1200.
Result<PhysicalSize> ShellWindow::inner_size() {
  return on_ui<PhysicalSize>([this]() -> Result<PhysicalSize> {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    const int s = scale_ui();
    return PhysicalSize{std::uint32_t(w * s), std::uint32_t(h * s)};
  });
}

// Frame extents include the decorations. Without a GdkWindow this falls back to the client size,
// the same value inner_size gives.
Result<PhysicalSize> ShellWindow::outer_size() {
  return on_ui<PhysicalSize>([this]() -> Result<PhysicalSize> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    const int s = scale_ui();
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{std::uint32_t(frame.width * s), std::uint32_t(frame.height * s)};
    }
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return PhysicalSize{std::uint32_t(w * s), std::uint32_t(h * s)};
  });
}

// The GdkWindow origin is in root coordinates. Before realization it falls back to
// gtk_window_get_position.
Result<PhysicalPosition> ShellWindow::inner_position() {
  return on_ui<PhysicalPosition>([this]() -> Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    const int s = scale_ui();
    int x = 0, y = 0;
    if (gdk) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(window_, &x, &y);
    }
    return PhysicalPosition{x * s, y * s};
  });
}

// Uses the frame's top-left corner, so decorations are included. Without a GdkWindow it falls back
// to the same position inner_position would use.
Result<PhysicalPosition> ShellWindow::outer_position() {
  return on_ui<PhysicalPosition>([this]() -> Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    const int s = scale_ui();
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalPosition{frame.x * s, frame.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return PhysicalPosition{x * s, y * s};
  });
}

Result<bool> ShellWindow::is_maximized() {
  return on_ui<bool>([this]() -> Result<bool> { return (state_ui() & GDK_WINDOW_STATE_MAXIMIZED) != 0; });
}

Result<bool> ShellWindow::is_minimized() {
  return on_ui<bool>([this]() -> Result<bool> { return (state_ui() & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

Result<bool> ShellWindow::is_visible() {
  return on_ui<bool>([this]() -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; });
}

Result<bool> ShellWindow::is_decorated() {
  return on_ui<bool>([this]() -> Result<bool> { return gtk_window_get_decorated(window_) != FALSE; });
}

Result<bool> ShellWindow::is_fullscreen() {
  return on_ui<bool>([this]() -> Result<bool> { return (state_ui() & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}

Result<bool> ShellWindow::is_focused() {
  return on_ui<bool>([this]() -> Result<bool> { return gtk_window_is_active(window_) != FALSE; });
}

Result<bool> ShellWindow::is_resizable() {
  return on_ui<bool>([this]() -> Result<bool> { return gtk_window_get_resizable(window_) != FALSE; });
}

Result<std::string> ShellWindow::title() {
  return on_ui<std::string>([this]() -> Result<std::string> {
    const char* t = gtk_window_get_title(window_);
    return std::string(t ? t : "");
  });
}

// The scale is an integer, so the value returned never has a fractional part.
Result<double> ShellWindow::scale_factor() {
  return on_ui<double>([this]() -> Result<double> { return double(scale_ui()); });
}

// Monitors are listed in the display's index order, each scaled by its own factor.
Result<std::vector<Monitor>> ShellWindow::available_monitors() {
  return on_ui<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) out.push_back(describe(gdk_display_get_monitor(display, i)));
    return out;
  });
}

// Tries in turn the monitor showing the window, then the primary one, then the first one. It is an
// error only when the display has no monitors at all.
Result<Monitor> ShellWindow::current_monitor() {
  return on_ui<Monitor>([this]() -> Result<Monitor> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return make_error("no monitor is connected");
    return describe(monitor);
  });
}

// The same fallback as current_monitor, without the window step.
Result<Monitor> ShellWindow::primary_monitor() {
  return on_ui<Monitor>([this]() -> Result<Monitor> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return make_error("no monitor is connected");
    return describe(monitor);
  });
}

// The pointer position is read in logical screen units and scaled by this window's factor, not by
// the factor of the monitor under the pointer.
Result<PhysicalPosition> ShellWindow::cursor_position() {
  return on_ui<PhysicalPosition>([this]() -> Result<PhysicalPosition> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return make_error("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int s = scale_ui();
    return PhysicalPosition{x * s, y * s};
  });
}

Status ShellWindow::set_decorations(bool decorated) {
  // Capturing by reference is sound here because on_ui blocks until the lambda has run.
  return on_ui<Unit>([&]() -> Status {
    gtk_window_set_decorated(window_, decorated);
    return Unit{};
  });
}

// Integer division truncates. For example, x 1921 at scale 2 moves to logical 960, which reads
// back as 1920.
Status ShellWindow::set_outer_position(PhysicalPosition position) {
  return on_ui<Unit>([&]() -> Status {
    const int s = scale_ui();
    gtk_window_move(window_, position.x / s, position.y / s);
    return Unit{};
  });
}

// Clamped to at least 1 because GTK expects positive sizes. For example, a width of 1 at scale 2
// divides to 0 and is sent as 1.
Status ShellWindow::set_inner_size(PhysicalSize size) {
  return on_ui<Unit>([&]() -> Status {
    const int s = scale_ui();
    const int w = std::max(1, int(size.width) / s);
    const int h = std::max(1, int(size.height) / s);
    gtk_window_resize(window_, w, h);
    return Unit{};
  });
}

Status ShellWindow::maximize() {
  return on_ui<Unit>([&]() -> Status {
    gtk_window_maximize(window_);
    return Unit{};
  });
}

Status ShellWindow::unmaximize() {
  return on_ui<Unit>([&]() -> Status {
    gtk_window_unmaximize(window_);
    return Unit{};
  });
}

// The state is read and acted on in the same UI-thread turn. Before realization the state is
// empty, so the window is maximized.
Status ShellWindow::toggle_maximize() {
  return on_ui<Unit>([&]() -> Status {
    if (state_ui() & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return Unit{};
  });
}

Status ShellWindow::minimize() {
  return on_ui<Unit>([&]() -> Status {
    gtk_window_iconify(window_);
    return Unit{};
  });
}

Status ShellWindow::set_fullscreen(bool fullscreen) {
  return on_ui<Unit>([&]() -> Status {
    if (fullscreen) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    return Unit{};
  });
}

Status ShellWindow::show() {
  return on_ui<Unit>([&]() -> Status {
    gtk_widget_show_all(GTK_WIDGET(window_));
    return Unit{};
  });
}

// Presents the window, then moves keyboard focus into the web view so keys reach the page.
Status ShellWindow::set_focus() {
  return on_ui<Unit>([&]() -> Status {
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return Unit{};
  });
}

// gtk_window_close behaves like the user closing the window: it asks through delete-event rather
// than destroying the window outright.
Status ShellWindow::close() {
  return on_ui<Unit>([&]() -> Status {
    gtk_window_close(window_);
    return Unit{};
  });
}

Status ShellWindow::start_dragging() {
  return on_ui<Unit>([&]() -> Status {
    // Fails when no press has been recorded. Once recorded, the press stays valid, so later drags
    // reuse the last one.
    if (!press_.valid) return make_error("no mouse press to start a window move from");
    // The command reaches us after a trip through the page and a worker. If the button has
    // been let go meanwhile (a quick click, the first half of a double press), the press was a
    // click, not a drag: a move started now would have the window manager take the pointer and
    // carry the window along until the next click, swallowing that click too.
    if (press_.button >= 1 && press_.button <= 5) {
      // Button masks exist only for buttons 1 to 5, so other buttons skip the check and drag
      // straight away. So does a missing GdkWindow or pointer.
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (gdk && pointer) {
        GdkModifierType held = GdkModifierType(0);
        gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &held);
        // Shifts the button-1 mask to the pressed button. For example, button 3 gives
        // GDK_BUTTON3_MASK.
        if ((held & (GDK_BUTTON1_MASK << (press_.button - 1))) == 0) return Unit{};
      }
    }
    // Root coordinates are rounded to whole pixels. The original event time is passed so the
    // window manager can match the move to that press.
    gtk_window_begin_move_drag(window_, gint(press_.button), gint(std::lround(press_.x_root)),
                               gint(std::lround(press_.y_root)), press_.time);
    return Unit{};
  });
}

}  // namespace platform::gtk
