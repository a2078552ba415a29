#pragma once
// Plugins: named groups of commands plus hooks into the application's life.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace platform {

struct AllowedCommand;  // access-rule entry admitting a call (platform/acl.hpp)
class Context;
class DialogBackend;
class TaskRuntime;
class UiThread;

// Settles one page call. Exactly one of resolve/reject takes effect; later calls are ignored.
// Safe from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string message) = 0;
};

// One admitted call as a plugin receives it: the command name alone, not the whole key.
struct CommandCall {
  std::string command;
  Json args = Json::object();        // JSON arguments (an object), when the body was JSON
  std::vector<std::uint8_t> raw;     // the body itself, when it was raw bytes
  bool raw_body = false;
  std::map<std::string, std::string> headers;  // header items sent beside the body
  std::string window_label;
  std::string webview_label;
  // The access-rule entries that admitted the call.
  std::shared_ptr<const std::vector<AllowedCommand>> acl;
};

struct Command {
  enum class Mode {
    Immediate,  // completes without waiting: runs on the UI thread
    Task,       // may wait (files, window operations): runs on the task runtime
    // Waits for the user, for as long as the user likes (a native dialog): runs on a
    // short-lived thread of its own, so that open dialogs never hold the runtime's workers.
    Dialog,
  };
  Mode mode = Mode::Immediate;
  std::function<Result<Json>(CommandCall&)> run;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// Files dragged from another program over a window whose file drops the shell takes.
struct DragEvent {
  enum class Kind { Enter, Over, Leave, Drop };
  Kind kind = Kind::Enter;
  // The pointer in the page's CSS pixels (Enter, Over and Drop).
  double x = 0;
  double y = 0;
  // Drop: the dropped files and folders that exist, as absolute paths, in the drag's order.
  std::vector<std::string> paths;
};

struct ScopeLists {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// What a plugin may reach of the running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const Context& context() const = 0;
  virtual WindowPtr get_window(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  virtual UiThread& ui() = 0;
  virtual TaskRuntime& runtime() = 0;
  virtual DialogBackend& dialogs() = 0;
  // The plugin's global scope from the access rules (empty lists when it has none).
  virtual ScopeLists global_scope(std::string_view plugin) = 0;
  // The per-user configuration folder: the XDG config folder joined with the identifier.
  virtual Result<std::filesystem::path> app_config_dir() = 0;
  // Ends the event loop with the given exit code.
  virtual void request_exit(int code) = 0;
  // A registered plugin by name, or nullptr (lets cooperating plugins reach each other).
  virtual class Plugin* plugin(std::string_view name) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs while the application is built; the first failing set-up stops the build.
  virtual Status setup(AppHandle& app) {
    (void)app;
    return ok_status();
  }
  // Script injected into every page at document start (may be empty).
  virtual std::string init_script() const { return {}; }
  // The command of that name, or nullptr ("Command <name> not found").
  virtual const Command* command(std::string_view name) const {
    auto it = commands_.find(std::string(name));
    return it == commands_.end() ? nullptr : &it->second;
  }
  virtual void on_window_ready(AppHandle& app, const WindowPtr& window) {
    (void)app;
    (void)window;
  }
  virtual void on_window_event(AppHandle& app, const WindowPtr& window, const WindowEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }
  // Before the page hears of the drag.
  virtual void on_drag_event(AppHandle& app, const WindowPtr& window, const DragEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }
  virtual void on_run_event(AppHandle& app, RunEvent event) {
    (void)app;
    (void)event;
  }

 protected:
  void add_command(std::string name, Command command) { commands_[std::move(name)] = std::move(command); }

 private:
  std::map<std::string, Command> commands_;
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace platform
