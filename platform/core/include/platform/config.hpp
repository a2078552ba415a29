#pragma once
// The compiled-in configuration record. Programs generate its values at build time; nothing
// here is read from a file, the environment or the command line.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace platform {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release, empty when none
  std::string build;  // build metadata, empty when none
  bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (semantic versioning 2.0.0).
std::optional<SemVer> parse_semver(std::string_view text, std::string* error = nullptr);

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
};

enum class WindowUrlKind { App, External, CustomProtocol };
struct WindowUrl {
  WindowUrlKind kind = WindowUrlKind::App;
  std::string value;  // the page path for App, the URL otherwise
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct PreventOverflow {
  bool enabled = false;
  std::optional<double> margin_width;
  std::optional<double> margin_height;
};

// One window of the configuration, in the order of its keys.
struct WindowConfig {
  std::string label;
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::map<std::string, std::string> headers;
  std::vector<std::string> capabilities;
};

struct AppConfig {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;
  bool global_api = false;
  bool macos_private_api = false;
};

struct BuildConfig {
  std::string frontend_dist;               // folder of the page's files when the program is built
  std::optional<std::string> dev_url;      // development server, as parsed URL text
};

struct BundleConfig {
  bool active = false;
  std::vector<std::string> icons;
  std::string webview_install_mode;        // how the Windows web view runtime is installed
  std::string ios_minimum_system_version = "14.0";
  std::string macos_minimum_system_version = "10.13";
};

struct Config {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, Json> plugins;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// An RGBA image, 8 bits per channel, rows from the top, referring to constant data.
struct Image {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t size() const { return std::size_t(width) * height * 4; }
};

}  // namespace platform
