#pragma once
// A window as plugins see it. Backends implement it; every method may be called from any
// thread (the backend forwards to the UI thread and waits). Sizes and positions are physical
// pixels (logical pixels times the monitor's scale factor).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

struct WindowEvent {
  enum class Kind {
    Moved,
    Resized,
    CloseRequested,
    Destroyed,
    Focused,
    Unfocused,
    // The page the window's web view showed is gone: another load began (a reload, a
    // navigation) or the page's process ended. Whatever it left unfinished will never be.
    PageGone,
  };
  Kind kind;
  PhysicalPosition position;  // Moved: the new outer position
  PhysicalSize size;          // Resized: the new inner size
  bool focused = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  // Reads.
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> inner_position() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_resizable() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<Monitor> current_monitor() = 0;
  virtual Result<Monitor> primary_monitor() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;

  // Changes.
  virtual Status set_decorations(bool decorated) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status minimize() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  // Asks the window to close, as its close button would; the close-requested event follows.
  virtual Status close() = 0;
  // Starts a window move that follows the pointer until the button is released.
  virtual Status start_dragging() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace platform
