#pragma once
// A top-level GTK window holding one web view, seen by plugins as a platform::Window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime.hpp"
#include "platform/window.hpp"

namespace platform::gtk {

class ShellWindow final : public Window {
 public:
  ShellWindow(std::string label, GtkWindow* window, WebKitWebView* view, UiThread& ui);
  ~ShellWindow() override;

  std::string label() const override { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool destroyed() const { return destroyed_; }
  void mark_destroyed() { destroyed_ = true; }

  // The last mouse press on the web view: a window move starts from it.
  void remember_press(const GdkEventButton& event);

  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> inner_position() override;
  Result<PhysicalPosition> outer_position() override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Result<bool> is_decorated() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_focused() override;
  Result<bool> is_resizable() override;
  Result<std::string> title() override;
  Result<double> scale_factor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<Monitor> current_monitor() override;
  Result<Monitor> primary_monitor() override;
  Result<PhysicalPosition> cursor_position() override;

  Status set_decorations(bool decorated) override;
  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(PhysicalSize size) override;
  Status maximize() override;
  Status unmaximize() override;
  Status toggle_maximize() override;
  Status minimize() override;
  Status set_fullscreen(bool fullscreen) override;
  Status show() override;
  Status set_focus() override;
  Status close() override;
  Status start_dragging() override;

 private:
  // Runs fn on the UI thread against a live window; an error once the window is gone.
  template <class T>
  Result<T> on_ui(const std::function<Result<T>()>& fn);
  int scale_ui() const;
  GdkWindowState state_ui() const;

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  UiThread& ui_;
  std::atomic<bool> destroyed_{false};

  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
    bool valid = false;
  } press_;
};

}  // namespace platform::gtk
