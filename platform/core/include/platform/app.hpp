#pragma once
// Building and running an application: plugins are registered on the builder, the builder
// takes the context and yields the running shell, whose event loop never returns.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace platform {

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop until the last window closes, then sends the exit event to every
  // plugin and ends the process with the loop's exit code. Never returns.
  [[noreturn]] virtual void run(std::function<void(AppHandle&, RunEvent)> on_event) = 0;
};

// Which context menu the web views show for a right click or the menu key.
enum class ContextMenu {
  Engine,       // the engine's own, browser items (Reload, Back, Open Image…) included
  EditingOnly,  // none, except the editing items (cut, copy, paste, select all, spelling) in editable fields
};

// Settings the shell applies to every web view it creates.
struct WebViewOptions {
  ContextMenu context_menu = ContextMenu::Engine;
};

class AppBuilder {
 public:
  AppBuilder();  // draws this run's invoke key from the system's random generator
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  // Registers a plugin; one of the same name registered earlier is removed first.
  AppBuilder& plugin(PluginPtr plugin);

  AppBuilder& web_view_options(WebViewOptions options);

  // Builds the shell: runtime and event loop, the core plugins, then each plugin's set-up in
  // registration order (the first failure stops the build).
  Result<std::unique_ptr<App>> build(Context context);

  const std::string& invoke_key() const { return invoke_key_; }
  const std::vector<PluginPtr>& plugins() const { return plugins_; }
  const WebViewOptions& web_view_options() const { return web_view_options_; }

 private:
  std::string invoke_key_;
  std::vector<PluginPtr> plugins_;
  WebViewOptions web_view_options_;
};

// Z85 (ZeroMQ base-85) of data whose length is a multiple of 4.
std::string z85_encode(const std::vector<std::uint8_t>& data);
// 16 bytes from the system's random generator, Z85-encoded: 20 characters.
std::string generate_invoke_key();

}  // namespace platform
