// The dispatch check: invoke key, access rules, plugin and command lookup, then the command.
#include <cstdio>
#include <exception>
#include <utility>

#include "internal.hpp"
#include "platform/ipc.hpp"

namespace platform::ipc {

namespace {

// The prefix that marks a plugin's command; admit splits whatever follows it at the first "|".
constexpr std::string_view kPluginPrefix = "plugin:";

// Keeps a diagnostic on one line whatever bytes the page put into the names it carries.
std::string printable(std::string_view text) {
  // Each byte below 0x20, DEL and the backslash becomes "\x" and two lower-case hex digits, so a
  // newline prints as "\x0a". Escaping the backslash keeps a literal "\x0a" typed by the page
  // distinct from a real newline.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void report_dropped(const RawRequest& request) {
  std::string_view path = request.uri_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // When the path does not decode, the raw uri_path is printed instead, still passed through
  // printable.
  auto key = percent_decode(path);
  // The keys themselves stay out of the log: the expected one is a secret of this run, and the
  // received one may be a near miss of it.
  const std::string line = "ipc: dropped a call of " + printable(key.ok() ? *key : request.uri_path) +
                           " from window \"" + printable(request.window_label) +
                           "\": the invoke key did not match\n";
  std::fputs(line.c_str(), stderr);
}

// Every path through here settles the responder exactly once: a result resolves it, an error or
// any exception rejects it with text naming the command.
void run_command(const Command& command, CommandCall& call, Responder& responder) noexcept {
  try {
    Result<Json> result = command.run(call);
    if (result.ok()) {
      responder.resolve(std::move(result.value()));
    } else {
      responder.reject(result.error().message);
    }
  } catch (const std::exception& e) {
    responder.reject(std::string("command ") + call.command + " failed: " + e.what());
  } catch (...) {
    responder.reject("command " + call.command + " failed");
  }
}

}  // namespace

Dispatcher::Dispatcher(AccessRules& rules, PluginLookup& plugins, TaskRuntime& runtime, std::string invoke_key,
                       Limits limits)
    : rules_(rules), plugins_(plugins), runtime_(runtime), invoke_key_(std::move(invoke_key)), limits_(limits) {}

Dispatcher::Outcome Dispatcher::admit(const RawRequest& head, std::shared_ptr<Responder> responder,
                                      std::optional<PendingCall>& pending) {
  // Cleared first, so a caller that reuses the optional never sees a call left over from an
  // earlier request.
  pending.reset();
  // A call without the key this page was given is not the page's: it gets no answer at all.
  const auto key_header = find_header(head, kInvokeKeyHeader);
  // The key is checked before the head is parsed, so even a malformed request with the wrong key
  // is dropped rather than answered. A header given twice makes find_header return nothing, which
  // counts as a mismatch.
  if (!key_header || *key_header != invoke_key_) {
    report_dropped(head);
    return Outcome::Dropped;
  }

  auto parsed = parse_head(head, limits_);
  if (!parsed.ok()) {
    responder->reject(parsed.error().message);
    return Outcome::Taken;
  }
  const std::string& key = parsed->key;

  // The access check runs before any lookup, so a key naming an absent plugin still gets the ACL
  // error when no entry admits it.
  AccessRules::Decision decision =
      rules_.check(key, parsed->call.window_label, parsed->call.webview_label, parsed->origin);

  const bool plugin_key = key.starts_with(kPluginPrefix);
  // For example, "plugin:fs|write_file" with no admitting entry is refused here, while a key
  // without the prefix passes on to "not found" unless the application declares permissions of its
  // own.
  if ((plugin_key || decision.has_app_acl) && !decision.entries) {
    responder->reject("Command " + key + " not allowed by ACL");
    return Outcome::Taken;
  }
  if (!plugin_key) {
    // The application registers no commands of its own.
    responder->reject("Command " + key + " not found");
    return Outcome::Taken;
  }

  const std::string_view rest = std::string_view(key).substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  const std::string plugin_name(rest.substr(0, bar));
  // A key without "|" leaves the command name empty.
  const std::string command_name(bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1));

  Plugin* plugin = plugins_.find_plugin(plugin_name);
  if (plugin == nullptr) {
    responder->reject("plugin " + plugin_name + " not found");
    return Outcome::Taken;
  }
  const Command* command = plugin->command(command_name);
  if (command == nullptr) {
    responder->reject("Command " + command_name + " not found");
    return Outcome::Taken;
  }

  PendingCall call;
  call.parsed_ = std::move(parsed.value());
  call.parsed_.call.command = command_name;
  // Dereferencing is sound here because only plugin keys reach this point, and for them the check
  // above required admitting entries.
  call.parsed_.call.acl = std::make_shared<const std::vector<AllowedCommand>>(std::move(*decision.entries));
  call.command_ = command;
  call.responder_ = std::move(responder);
  // The limit follows the body kind that the head declared, so the backend can stop read_body at
  // it.
  call.limit_ = body_limit(call.parsed_.body_kind, limits_);
  call.too_large_ = body_too_large(call.parsed_.body_kind, limits_);
  pending.emplace(std::move(call));
  return Outcome::Taken;
}

void Dispatcher::complete(PendingCall pending, Result<std::vector<std::uint8_t>> body) {
  // Taken out of the pending call so that every branch below can settle it.
  std::shared_ptr<Responder> responder = std::move(pending.responder_);
  if (!body.ok()) {
    responder->reject(body.error().message);
    return;
  }
  if (auto s = parse_body(pending.parsed_, std::move(body.value()), limits_); !s) {
    responder->reject(s.error().message);
    return;
  }
  const Command* command = pending.command_;
  CommandCall call = std::move(pending.parsed_.call);

  switch (command->mode) {
    case Command::Mode::Immediate:
      run_command(*command, call, *responder);
      return;
    case Command::Mode::Task:
      runtime_.spawn([command, call = std::move(call), responder = std::move(responder)]() mutable {
        run_command(*command, call, *responder);
      });
      return;
    case Command::Mode::Dialog: {
      const std::string name = call.command;
      // The responder is copied, not moved, because this thread still has to reject the call if
      // the thread never starts. The name is copied before the call is moved away.
      auto started = runtime_.spawn_thread([command, call = std::move(call), responder]() mutable {
        run_command(*command, call, *responder);
      });
      // The thread did not start and the lambda never ran, so this rejection is the call's single
      // answer.
      if (!started) responder->reject("command " + name + " failed: " + started.error().message);
      return;
    }
  }
}

Dispatcher::Outcome Dispatcher::dispatch(RawRequest request, std::shared_ptr<Responder> responder) {
  std::optional<PendingCall> pending;
  const Outcome outcome = admit(request, std::move(responder), pending);
  // admit only read the head, so the body is still in the request and moves straight into
  // complete.
  if (pending) complete(std::move(*pending), std::move(request.body));
  return outcome;
}

}  // namespace platform::ipc
