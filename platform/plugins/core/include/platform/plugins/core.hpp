#pragma once
// The shell's own plugins, present in every application before the registered ones:
// app, event, image, menu, path, resources, webview and window.
#include <string>
#include <vector>

#include "platform/plugin.hpp"

namespace platform {

// The version of this shell, answered by "plugin:app|shell_version".
inline constexpr const char* kShellVersion = "0.1.0";

// The core plugins in a fresh list, in the order named above.
std::vector<PluginPtr> make_core_plugins();

namespace plugins {

// "app": name, version and identifier of the application, and the shell's version.
class AppPlugin final : public Plugin {
 public:
  AppPlugin();
  std::string name() const override { return "app"; }
  Status setup(AppHandle& app) override;

 private:
  AppHandle* app_ = nullptr;
};

// "window": minimise, close, drag and the maximise toggle, and the window's read-only facts.
class WindowPlugin final : public Plugin {
 public:
  WindowPlugin();
  std::string name() const override { return "window"; }
  Status setup(AppHandle& app) override;

 private:
  AppHandle* app_ = nullptr;
};

// A core plugin whose commands this shell does not offer: every call to it ends in
// "Command <name> not found".
class EmptyPlugin final : public Plugin {
 public:
  explicit EmptyPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace plugins

}  // namespace platform
