#pragma once
// The window-state plugin ("window-state"): windows come back where and as the user left them.
// It reads the window-state file once while the application is built, applies a window's saved
// state when the window opens, follows its moves, resizes and close request, and writes the whole
// table back when the program exits.
//
//   app_builder.plugin(platform::WindowStateBuilder().build());
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"
#include "platform/window_state_file.hpp"

namespace platform {

inline constexpr std::string_view kWindowStatePluginName = "window-state";
inline constexpr std::string_view kDefaultWindowStateFileName = ".window-state.json";

class WindowStateBuilder {
 public:
  // The parts of the state that are followed, restored and saved (default: all six).
  WindowStateBuilder& mask(std::uint32_t flags);
  // Windows with these labels are neither restored nor tracked.
  WindowStateBuilder& exclude_from_tracking(std::vector<std::string> labels);
  // Windows with these labels are tracked but not restored when they open.
  WindowStateBuilder& skip_restore_at_open(std::vector<std::string> labels);
  // Only windows whose label the filter accepts are restored and tracked.
  WindowStateBuilder& filter(std::function<bool(std::string_view label)> accepts);
  // The table key for a window label (default: the label itself).
  WindowStateBuilder& label_mapping(std::function<std::string(std::string_view label)> map);
  // The file's name inside the application configuration folder.
  WindowStateBuilder& file_name(std::string name);

  PluginPtr build() const;

 private:
  std::uint32_t mask_ = StateFlags::all;
  std::vector<std::string> excluded_;
  std::vector<std::string> skipped_at_open_;
  std::function<bool(std::string_view)> filter_;
  std::function<std::string(std::string_view)> label_mapping_;
  std::string file_name_{kDefaultWindowStateFileName};
};

}  // namespace platform
