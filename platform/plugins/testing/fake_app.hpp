/*
 * Supplies a complete application that plugins can run against in tests with no display. It has a
 * window that answers fixed geometry and records each change request by name, and dialogs that
 * return preset answers and log what they showed. Its UI thread and task runtime call each
 * function at once on the caller's thread, so work a plugin posts through them finishes within the
 * call that posted it. FakeApp owns these parts and hands them out through AppHandle. Tests set
 * its public fields before a call and read the recorded calls and exit code afterwards. run and
 * run_raw build a CommandCall and call the command's function directly.
 */
#pragma once
// Stand-ins for the running application, its windows and its dialogs, so plugins can be
// driven without a display.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.hpp"
#include "platform/dialogs.hpp"
#include "platform/plugin.hpp"
#include "platform/runtime.hpp"

namespace platform::testing {

// Geometry and the maximized/minimized flags come from the public fields below, so a test can
// change them between calls; the other queries answer fixed values.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }

  Result<PhysicalSize> inner_size() override { return inner; }
  Result<PhysicalSize> outer_size() override { return outer; }
  Result<PhysicalPosition> inner_position() override { return inner_pos; }
  Result<PhysicalPosition> outer_position() override { return outer_pos; }
  Result<bool> is_maximized() override { return maximized; }
  Result<bool> is_minimized() override { return minimized; }
  Result<bool> is_visible() override { return true; }
  Result<bool> is_decorated() override { return false; }
  Result<bool> is_fullscreen() override { return false; }
  Result<bool> is_focused() override { return true; }
  Result<bool> is_resizable() override { return true; }
  Result<std::string> title() override { return std::string("Window ") + label_; }
  Result<double> scale_factor() override { return 2.0; }
  // The list always holds just the one monitor from the `monitor` field.
  Result<std::vector<Monitor>> available_monitors() override { return std::vector<Monitor>{monitor}; }
  Result<Monitor> current_monitor() override { return monitor; }
  // Always fails with "no primary monitor".
  Result<Monitor> primary_monitor() override { return make_error("no primary monitor"); }
  Result<PhysicalPosition> cursor_position() override { return PhysicalPosition{5, 6}; }

  // Setters ignore their arguments: only the name is recorded and ok is returned, so a test can
  // check which changes were asked for but not their values.
  Status set_decorations(bool) override { return record("set_decorations"); }
  Status set_outer_position(PhysicalPosition) override { return record("set_outer_position"); }
  Status set_inner_size(PhysicalSize) override { return record("set_inner_size"); }
  Status maximize() override { return record("maximize"); }
  Status unmaximize() override { return record("unmaximize"); }
  Status toggle_maximize() override { return record("toggle_maximize"); }
  Status minimize() override { return record("minimize"); }
  Status set_fullscreen(bool) override { return record("set_fullscreen"); }
  Status show() override { return record("show"); }
  Status set_focus() override { return record("set_focus"); }
  Status close() override { return record("close"); }
  Status start_dragging() override { return record("start_dragging"); }

  // Names of the change requests, in the order they were made.
  std::vector<std::string> calls;
  PhysicalSize inner{800, 600};
  PhysicalSize outer{810, 640};
  PhysicalPosition inner_pos{15, 40};
  PhysicalPosition outer_pos{10, 20};
  bool maximized = false;
  bool minimized = false;
  Monitor monitor{"HDMI-1", {0, 0}, {3840, 2160}, 2.0};

 private:
  // Appends the request name and always reports success.
  Status record(const char* what) {
    calls.emplace_back(what);
    return ok_status();
  }
  std::string label_;
};

class FakeDialogs final : public DialogBackend {
 public:
  struct Box {
    std::string kind;  // "message", "confirm" or "ask"
    std::string title;
    std::string text;
  };

  // Keeps the options and parent of the last call, counts the calls and returns a copy of
  // `folders`.
  std::optional<std::vector<std::string>> pick_folders(const FolderPickerOptions& options, Window* parent) override {
    picked_with = options;
    picked_parent = parent;
    ++picker_calls;
    return folders;
  }
  void message(const std::string& title, const std::string& text, MessageKind) override {
    boxes.push_back({"message", title, text});
  }
  // confirm and ask both return the same `answer` field, after logging the box.
  bool confirm(const std::string& title, const std::string& text, MessageKind) override {
    boxes.push_back({"confirm", title, text});
    return answer;
  }
  bool ask(const std::string& title, const std::string& text, MessageKind) override {
    boxes.push_back({"ask", title, text});
    return answer;
  }

  // What the picker answers, and what it was asked.
  std::optional<std::vector<std::string>> folders;
  std::optional<FolderPickerOptions> picked_with;
  Window* picked_parent = nullptr;
  int picker_calls = 0;
  // The boxes shown, and the answer of the next confirm/ask.
  std::vector<Box> boxes;
  bool answer = false;
};

// Both post and run_sync call fn before returning, and is_current always answers true, so code
// that checks for the UI thread takes its same-thread path.
class InlineUi final : public UiThread {
 public:
  void post(std::function<void()> fn) override { fn(); }
  void run_sync(const std::function<void()>& fn) override { fn(); }
  bool is_current() const override { return true; }
};

class InlineRuntime final : public TaskRuntime {
 public:
  void spawn(std::function<void()> fn) override { fn(); }
  // Runs fn to completion on the calling thread and always reports success.
  Status spawn_thread(std::function<void()> fn) override {
    fn();
    return ok_status();
  }
};

class FakeApp final : public AppHandle {
 public:
  // Fills the package name, package version and config identifier that plugins read through
  // context().
  FakeApp() {
    ctx.package_info.name = "Ostrel";
    ctx.package_info.version = SemVer{1, 1, 2, "", ""};
    ctx.config.identifier = "com.tavimor.ostrel";
  }

  const Context& context() const override { return ctx; }
  // Searches by label in insertion order and returns the first match, or nullptr.
  WindowPtr get_window(std::string_view label) override {
    for (const auto& w : windows_list) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  // Copies each shared_ptr<FakeWindow> into the WindowPtr list the interface returns.
  std::vector<WindowPtr> windows() override { return {windows_list.begin(), windows_list.end()}; }
  UiThread& ui() override { return ui_; }
  TaskRuntime& runtime() override { return runtime_; }
  DialogBackend& dialogs() override { return dialogs_backend; }
  // Returns a copy of the lists stored for that plugin, or empty lists for a plugin not in the
  // map.
  ScopeLists global_scope(std::string_view plugin) override {
    auto it = scopes.find(std::string(plugin));
    return it == scopes.end() ? ScopeLists{} : it->second;
  }
  // Always fails, so plugins see no config folder.
  Result<std::filesystem::path> app_config_dir() override { return make_error("no config folder in tests"); }
  // Records the code instead of ending the process.
  void request_exit(int code) override { exit_code = code; }
  // The pointers in `plugins` are not owned; the plugins must outlive any lookup through them.
  Plugin* plugin(std::string_view name) override {
    for (Plugin* p : plugins) {
      if (p->name() == name) return p;
    }
    return nullptr;
  }

  // Returns the concrete window so the test can set its fields and read its calls.
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    windows_list.push_back(w);
    return w;
  }

  Context ctx;
  std::vector<std::shared_ptr<FakeWindow>> windows_list;
  FakeDialogs dialogs_backend;
  std::map<std::string, ScopeLists> scopes;
  std::vector<Plugin*> plugins;
  std::optional<int> exit_code;

 private:
  InlineUi ui_;
  InlineRuntime runtime_;
};

// Runs one command of a plugin as the dispatcher would, from the window "main".
inline Result<Json> run(Plugin& plugin, const std::string& command, Json args = Json::object(),
                        std::string window_label = "main") {
  // An unknown command becomes an error answer rather than a null dereference.
  const Command* c = plugin.command(command);
  if (!c) return make_error("Command " + command + " not found");
  CommandCall call;
  call.command = command;
  call.args = std::move(args);
  call.window_label = window_label;
  // window_label is copied first and moved only here, so both labels hold the same name.
  call.webview_label = std::move(window_label);
  return c->run(call);
}

// Runs a command whose body is raw bytes, with header items beside it.
inline Result<Json> run_raw(Plugin& plugin, const std::string& command, std::vector<std::uint8_t> body,
                            std::map<std::string, std::string> headers) {
  // Marks the call as a raw-body call; args is left at its default and both labels are "main".
  const Command* c = plugin.command(command);
  if (!c) return make_error("Command " + command + " not found");
  CommandCall call;
  call.command = command;
  call.raw = std::move(body);
  call.raw_body = true;
  call.headers = std::move(headers);
  call.window_label = "main";
  call.webview_label = "main";
  return c->run(call);
}

}  // namespace platform::testing
