// Fuzzing the command channel: request parsing and the dispatch check, against the access rules
// the program is built with.
//
// Input format (readable, so the seed corpus can be written by hand):
//   <method> <uri path>\n
//   <name>: <value>\n ...      header items; "@window", "@webview" and "@origin" set the caller,
//                              and the value "$KEY" stands for this run's invoke key
//   \n
//   <body bytes>
//
// Invariants checked beyond "no crash": a dropped call is never answered, and every other call
// is answered exactly once once its task has run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel/app_acl.hpp"
#include "platform/ipc.hpp"

namespace {

using namespace platform;

constexpr std::string_view kInvokeKey = "0123456789abcdefghij";

struct CountingResponder final : Responder {
  int settled = 0;
  void resolve(Json value) override {
    ++settled;
    (void)value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  void reject(std::string message) override {
    ++settled;
    (void)message;
  }
};

class EchoPlugin final : public Plugin {
 public:
  explicit EchoPlugin(std::string name) : name_(std::move(name)) {
    // Commands that read their arguments the way real ones do, some of them carelessly.
    const auto echo = [](CommandCall& call) -> Result<Json> {
      return Json{{"args", call.args}, {"raw", call.raw.size()}, {"headers", call.headers}};
    };
    const auto strict = [](CommandCall& call) -> Result<Json> {
      return Json(call.args.at("label").get<std::string>());
    };
    for (const char* c : {"minimize", "join", "open", "message", "platform", "get_all_webviews"}) {
      add_command(c, Command{Command::Mode::Immediate, echo});
    }
    for (const char* c : {"close", "write_file", "confirm", "read_file", "exists"}) {
      add_command(c, Command{Command::Mode::Task, strict});
    }
  }
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

class Plugins final : public ipc::PluginLookup {
 public:
  Plugins() {
    for (const char* n : {"window", "path", "fs", "dialog", "os", "webview", "opener", "window-state"}) {
      plugins_.push_back(std::make_unique<EchoPlugin>(n));
    }
  }
  Plugin* find_plugin(std::string_view name) override {
    for (auto& p : plugins_) {
      if (p->name() == name) return p.get();
    }
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<EchoPlugin>> plugins_;
};

class DeferredRuntime final : public TaskRuntime {
 public:
  void spawn(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
  Status spawn_thread(std::function<void()> fn) override {
    queue.push_back(std::move(fn));
    return ok_status();
  }
  std::vector<std::function<void()>> queue;
};

struct World {
  AccessRules rules;
  Plugins plugins;
  DeferredRuntime runtime;
  std::unique_ptr<ipc::Dispatcher> dispatcher;

  World() {
    auto catalogue = ostrel::generated_catalogue();
    auto table = ostrel::generated_resolved_table();
    if (!catalogue.ok() || !table.ok()) std::abort();
    rules = AccessRules(std::move(catalogue.value()), std::move(table.value()));
    // Small limits, so the fuzzer reaches the size checks.
    dispatcher = std::make_unique<ipc::Dispatcher>(rules, plugins, runtime, std::string(kInvokeKey),
                                                   ipc::Limits{4096, 2048});
  }
};

std::string_view next_line(std::string_view& input) {
  const std::size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

ipc::RawRequest to_request(std::string_view input) {
  ipc::RawRequest r;
  r.window_label = "main";
  r.webview_label = "main";
  r.origin = std::string(ipc::kLocalOrigin);

  std::string_view first = next_line(input);
  const std::size_t space = first.find(' ');
  r.method = std::string(first.substr(0, space));
  if (space != std::string_view::npos) r.uri_path = std::string(first.substr(space + 1));

  while (!input.empty()) {
    std::string_view line = next_line(input);
    if (line.empty()) break;
    const std::size_t colon = line.find(": ");
    std::string name(line.substr(0, colon));
    std::string value(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2));
    if (value == "$KEY") value = std::string(kInvokeKey);
    if (name == "@window") {
      r.window_label = value;
    } else if (name == "@webview") {
      r.webview_label = value;
    } else if (name == "@origin") {
      r.origin = value;
    } else {
      r.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  r.body.assign(input.begin(), input.end());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  auto responder = std::make_shared<CountingResponder>();
  const auto outcome =
      world.dispatcher->dispatch(to_request(std::string_view(reinterpret_cast<const char*>(data), size)), responder);
  auto pending = std::move(world.runtime.queue);
  world.runtime.queue.clear();
  for (auto& task : pending) task();

  const int expected = outcome == ipc::Dispatcher::Outcome::Dropped ? 0 : 1;
  if (responder->settled != expected) __builtin_trap();
  return 0;
}
