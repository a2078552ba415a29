#pragma once
// Fakes around the dispatcher: recording plugins, a responder, a task runtime that runs only
// when told to.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ipc.hpp"

namespace platform::ipc::testing {

struct RecordingResponder final : Responder {
  int settled = 0;
  std::optional<Json> value;
  std::optional<std::string> error;
  void resolve(Json v) override {
    if (settled++ == 0) value = std::move(v);
  }
  void reject(std::string message) override {
    if (settled++ == 0) error = std::move(message);
  }
};

// A plugin whose commands record the call they received and answer with their name.
class FakePlugin final : public Plugin {
 public:
  FakePlugin(std::string name, std::vector<std::pair<std::string, Command::Mode>> commands) : name_(std::move(name)) {
    for (auto& [command, mode] : commands) {
      add_command(command, Command{mode, [this](CommandCall& call) -> Result<Json> {
                                     calls.push_back(call);
                                     return Json{{"ran", call.command}};
                                   }});
    }
  }
  void add(std::string command, Command c) { add_command(std::move(command), std::move(c)); }
  std::string name() const override { return name_; }
  std::vector<CommandCall> calls;

 private:
  std::string name_;
};

class FakePlugins final : public PluginLookup {
 public:
  FakePlugin& add(std::unique_ptr<FakePlugin> plugin) {
    auto& ref = *plugin;
    plugins_[plugin->name()] = std::move(plugin);
    return ref;
  }
  Plugin* find_plugin(std::string_view name) override {
    auto it = plugins_.find(std::string(name));
    return it == plugins_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, std::unique_ptr<FakePlugin>> plugins_;
};

class QueuedRuntime final : public TaskRuntime {
 public:
  void spawn(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
  // Threads of their own are queued apart, so a test can tell which way a command went.
  Status spawn_thread(std::function<void()> fn) override {
    threads.push_back(std::move(fn));
    return ok_status();
  }
  void run_all() {
    auto started = std::move(threads);
    threads.clear();
    for (auto& fn : started) fn();
    auto pending = std::move(queue);
    queue.clear();
    for (auto& fn : pending) fn();
  }
  std::vector<std::function<void()>> queue;
  std::vector<std::function<void()>> threads;
};

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A well-formed call from the main window's local page.
inline RawRequest json_call(std::string uri_path, std::string body, std::string invoke_key) {
  RawRequest r;
  r.method = "POST";
  r.uri_path = std::move(uri_path);
  r.headers = {{"Content-Type", "application/json"}, {std::string(kInvokeKeyHeader), std::move(invoke_key)}};
  r.body = bytes(body);
  r.window_label = "main";
  r.webview_label = "main";
  r.origin = std::string(kLocalOrigin);
  return r;
}

}  // namespace platform::ipc::testing
