#pragma once
// The portable half of the command channel: a raw request as the web-view backend receives it
// is parsed into a call, checked against the access rules and handed to the plugin that owns
// the command. The backend only reads the request, calls `Dispatcher::dispatch` on the UI
// thread and delivers whatever the responder is given.
//
// Every call receives exactly one answer through its responder, except a call whose invoke key
// does not match: it is dropped without an answer (`Outcome::Dropped`), and one line saying so
// (naming the command and the window, never a key) goes to standard error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/acl.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace platform::ipc {

// Pages served from this origin are local; every other page is remote.
inline constexpr std::string_view kLocalOrigin = "app://localhost";
// The request header that carries the page's invoke key.
inline constexpr std::string_view kInvokeKeyHeader = "Shell-Invoke-Key";

// One request of the command channel as the backend hands it over.
struct RawRequest {
  std::string method;    // "POST"
  std::string uri_path;  // "/" + the percent-encoded command key: "/plugin%3Afs%7Cwrite_file"
  std::vector<std::pair<std::string, std::string>> headers;  // names in any case
  std::vector<std::uint8_t> body;
  std::string window_label;   // of the window whose web view sent the request
  std::string webview_label;  // of that web view
  // The origin (or the whole URL) of the page that sent it, as the web view reports its page —
  // not as the request claims.
  std::string origin;
};

struct Limits {
  std::size_t max_json_body = std::size_t{16} << 20;  // JSON arguments
  std::size_t max_raw_body = std::size_t{1} << 30;    // raw bytes (file contents)
};

// A request after parsing, before the access check.
struct ParsedRequest {
  std::string key;  // the decoded command key: "plugin:fs|write_file"
  Origin origin;
  // Everything the plugin receives but the command name and the admitting entries: the JSON
  // arguments (an object) or the raw body, the header items other than the content type and
  // the invoke key (names in lower case), and the two labels.
  CommandCall call;
};

// Local for kLocalOrigin itself or any URL under it; remote (with the text as its URL) otherwise.
Origin classify_origin(std::string_view page_origin);

// The value of the one header named `name` (any case); nothing when absent or given twice.
std::optional<std::string_view> find_header(const RawRequest& request, std::string_view name);

// Parses everything but the invoke key. Errors are the text of the call's error answer:
//   a method other than POST, a path without the leading "/", a bad percent escape, an empty
//   or non-UTF-8 key, a header that is not UTF-8, a missing or unknown content type
//   ("application/json" or "application/octet-stream", parameters ignored), a body over its
//   limit, and for JSON an empty body, one that does not parse, or one that is not an object.
// A raw body may be empty (an empty file is a file).
Result<ParsedRequest> parse_request(RawRequest request, const Limits& limits = {});

// How the dispatcher finds a registered plugin.
class PluginLookup {
 public:
  virtual ~PluginLookup() = default;
  // The plugin registered under `name`, or nullptr.
  virtual Plugin* find_plugin(std::string_view name) = 0;
};

class Dispatcher {
 public:
  enum class Outcome {
    Dropped,  // wrong or missing invoke key: the responder was released unsettled
    Taken,    // answered, or running; the responder settles exactly once
  };

  // All references must outlive the dispatcher. `invoke_key` is the key the page was given.
  Dispatcher(AccessRules& rules, PluginLookup& plugins, TaskRuntime& runtime, std::string invoke_key,
             Limits limits = {});

  // On the UI thread, for every request of the channel, in this order:
  //  1. origin: local or remote (classify_origin);
  //  2. invoke key: a mismatch drops the call (see above);
  //  3. parsing (parse_request): a malformed request is answered with its error;
  //  4. the access check, under the rules' lock: "Command <key> not allowed by ACL" when no
  //     entry admits a key that is subject to it (every "plugin:" key; other keys only when
  //     the application declares permissions of its own);
  //  5. a key without "plugin:" has no handler: "Command <key> not found";
  //  6. "plugin:<name>|<command>" is split at the first "|": "plugin <name> not found",
  //     "Command <command> not found";
  //  7. the plugin's command runs with the command name alone and the admitting entries:
  //     Immediate commands at once on this thread, Task commands on the task runtime. A
  //     command's error, or an exception it throws, becomes the call's error answer.
  Outcome dispatch(RawRequest request, std::shared_ptr<Responder> responder);

 private:
  AccessRules& rules_;
  PluginLookup& plugins_;
  TaskRuntime& runtime_;
  std::string invoke_key_;
  Limits limits_;
};

}  // namespace platform::ipc
