#pragma once
// The portable half of the command channel: a raw request as the web-view backend receives it
// is parsed into a call, checked against the access rules and handed to the plugin that owns
// the command. The backend hands the request's head to `Dispatcher::admit` on the UI thread,
// reads the body only of a call admitted that far (with `read_body`, never past its limit),
// hands it to `Dispatcher::complete`, and delivers whatever the responder is given.
//
// Every call receives exactly one answer through its responder, except a call whose invoke key
// does not match: it is dropped without an answer (`Outcome::Dropped`), and one line saying so
// (naming the command and the window, never a key) goes to standard error.
#include <cstddef>
#include <cstdint>
#include <functional>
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

// How a call's arguments travel: a JSON object, or the raw bytes themselves.
enum class BodyKind { Json, Raw };

// A request after parsing, before the access check.
struct ParsedRequest {
  std::string key;  // the decoded command key: "plugin:fs|write_file"
  Origin origin;
  BodyKind body_kind = BodyKind::Json;
  // The length the request declares for its body, when it declares one.
  std::optional<std::uint64_t> declared_length;
  // Everything the plugin receives but the command name and the admitting entries: the JSON
  // arguments (an object) or the raw body, the header items other than the content type and
  // the invoke key (names in lower case), and the two labels.
  CommandCall call;
};

// Local for kLocalOrigin itself or any URL under it; remote (with the text as its URL) otherwise.
Origin classify_origin(std::string_view page_origin);

// The value of the one header named `name` (any case); nothing when absent or given twice.
std::optional<std::string_view> find_header(const RawRequest& request, std::string_view name);

// Parses what the request's head says, leaving its body alone. Errors are the text of the
// call's error answer: a method other than POST, a path without the leading "/", a bad percent
// escape, an empty or non-UTF-8 key, a header that is not UTF-8, a missing or unknown content
// type ("application/json" or "application/octet-stream", parameters ignored), and a declared
// length over the limit of its kind.
Result<ParsedRequest> parse_head(const RawRequest& request, const Limits& limits = {});

// Takes the body into a parsed head: the raw bytes as they are (they may be empty: an empty
// file is a file), or JSON, which must be a non-empty object. A body over its limit is an error.
Status parse_body(ParsedRequest& parsed, std::vector<std::uint8_t> body, const Limits& limits = {});

// Both of the above.
Result<ParsedRequest> parse_request(RawRequest request, const Limits& limits = {});

// The largest body a call of this kind may carry, and the error answer for one that is larger.
std::size_t body_limit(BodyKind kind, const Limits& limits);
std::string body_too_large(BodyKind kind, const Limits& limits);

// Where a body's bytes come from: fills at most `capacity` bytes of `buffer` and gives how
// many it filled, 0 at the end of the body.
using BodySource = std::function<Result<std::size_t>(std::uint8_t* buffer, std::size_t capacity)>;

// Reads a whole body, but never more than one byte past `limit`: a longer body is refused as
// soon as it shows it is too long (with `too_large` as the error), and what was read of it is
// let go at once.
Result<std::vector<std::uint8_t>> read_body(const BodySource& source, std::size_t limit, const std::string& too_large);

// How the dispatcher finds a registered plugin.
class PluginLookup {
 public:
  virtual ~PluginLookup() = default;
  // The plugin registered under `name`, or nullptr.
  virtual Plugin* find_plugin(std::string_view name) = 0;
};

// A call that passed every check its head allows; it runs once its body is there.
class PendingCall {
 public:
  // The most bytes its body may hold.
  std::size_t body_limit() const { return limit_; }
  const std::string& body_too_large() const { return too_large_; }

 private:
  friend class Dispatcher;
  ParsedRequest parsed_;
  const Command* command_ = nullptr;
  std::shared_ptr<Responder> responder_;
  std::size_t limit_ = 0;
  std::string too_large_;
};

class Dispatcher {
 public:
  enum class Outcome {
    Dropped,  // wrong or missing invoke key: the responder was released unsettled
    Taken,    // answered, or running, or waiting for its body; the responder settles exactly once
  };

  // All references must outlive the dispatcher. `invoke_key` is the key the page was given.
  Dispatcher(AccessRules& rules, PluginLookup& plugins, TaskRuntime& runtime, std::string invoke_key,
             Limits limits = {});

  // On the UI thread, for every request of the channel, in this order, from its head alone
  // (its body is neither needed nor touched):
  //  1. origin: local or remote (classify_origin);
  //  2. invoke key: a mismatch drops the call (see above);
  //  3. the head (parse_head): a malformed one is answered with its error;
  //  4. the access check, under the rules' lock: "Command <key> not allowed by ACL" when no
  //     entry admits a key that is subject to it (every "plugin:" key; other keys only when
  //     the application declares permissions of its own);
  //  5. a key without "plugin:" has no handler: "Command <key> not found";
  //  6. "plugin:<name>|<command>" is split at the first "|": "plugin <name> not found",
  //     "Command <command> not found".
  // A call that passes all of them is handed back in `pending`: its body is read (at most its
  // body_limit) and given to `complete`.
  Outcome admit(const RawRequest& head, std::shared_ptr<Responder> responder, std::optional<PendingCall>& pending);

  // On the UI thread: the body of an admitted call, or the error that reading it met.
  //  7. the body (parse_body): a malformed or oversized one is answered with its error;
  //  8. the plugin's command runs with the command name alone and the admitting entries:
  //     Immediate commands at once on this thread, Task commands on the task runtime, Dialog
  //     commands on a thread of their own. A command's error, or an exception it throws,
  //     becomes the call's error answer.
  void complete(PendingCall call, Result<std::vector<std::uint8_t>> body);

  // admit and complete for a request that carries its body already.
  Outcome dispatch(RawRequest request, std::shared_ptr<Responder> responder);

 private:
  AccessRules& rules_;
  PluginLookup& plugins_;
  TaskRuntime& runtime_;
  std::string invoke_key_;
  Limits limits_;
};

}  // namespace platform::ipc
