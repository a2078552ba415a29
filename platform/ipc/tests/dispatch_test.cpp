// The dispatch check against the access rules the program is built with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "ipc_test_support.hpp"
#include "ostrel/app_acl.hpp"

namespace platform::ipc {
namespace {

using namespace platform::ipc::testing;
using Mode = Command::Mode;

// Serves both as the invoke key the fixture's dispatcher is built with and as the key `json_call`
// puts in each request's invoke-key header, so calls built with it pass the key check.
constexpr const char* kKey = "Rz8&u#Q2!pX*v^Lm4$eT";

// What the page's bridge does to a command key.
std::string encode_key(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : key) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // The high nibble comes first and the low nibble second, so ':' (0x3A) gives "%3A".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Builds the rules from the catalogue and resolved table generated for the app. A failure to load
// either is reported through a non-fatal expectation.
AccessRules app_rules() {
  auto catalogue = ostrel::generated_catalogue();
  auto table = ostrel::generated_resolved_table();
  EXPECT_TRUE(catalogue.ok() && table.ok());
  return AccessRules(std::move(catalogue.value()), std::move(table.value()));
}

class IpcDispatch : public ::testing::Test {
 protected:
  // rules_, plugins_ and runtime_ are declared before dispatcher_, so they are already constructed
  // when the dispatcher is built from them.
  IpcDispatch() : rules_(app_rules()), dispatcher_(rules_, plugins_, runtime_, kKey) {
    // The raw pointers stay usable because FakePlugins owns each plugin through a unique_ptr for
    // the fixture's lifetime.
    window_ = &plugins_.add(std::make_unique<FakePlugin>(
        "window", std::vector<std::pair<std::string, Mode>>{{"minimize", Mode::Task},
                                                             {"close", Mode::Task},
                                                             {"start_dragging", Mode::Task},
                                                             {"internal_toggle_maximize", Mode::Task}}));
    path_ = &plugins_.add(std::make_unique<FakePlugin>(
        "path", std::vector<std::pair<std::string, Mode>>{{"join", Mode::Immediate}}));
    fs_ = &plugins_.add(std::make_unique<FakePlugin>(
        "fs", std::vector<std::pair<std::string, Mode>>{{"write_file", Mode::Task}, {"remove", Mode::Task}}));
    os_ = &plugins_.add(std::make_unique<FakePlugin>(
        "os", std::vector<std::pair<std::string, Mode>>{{"hostname", Mode::Immediate}, {"platform", Mode::Immediate}}));
    // These plugins exist but have no commands, so an admitted key naming them fails later with
    // "Command … not found" rather than at plugin lookup. "tray" is absent, which is what the tray
    // test relies on.
    for (const char* name : {"app", "dialog", "event", "image", "menu", "opener", "resources", "webview",
                             "window-state"}) {
      plugins_.add(std::make_unique<FakePlugin>(name, std::vector<std::pair<std::string, Mode>>{}));
    }
  }

  // Dispatches and runs whatever was handed to the task runtime.
  std::shared_ptr<RecordingResponder> call(RawRequest request, Dispatcher::Outcome expected = Dispatcher::Outcome::Taken) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_EQ(dispatcher_.dispatch(std::move(request), responder), expected);
    runtime_.run_all();
    return responder;
  }

  // Sets the window and webview labels to the same value, and defaults the origin to the local
  // page, so a test varies only what it names.
  std::shared_ptr<RecordingResponder> call_key(std::string_view key, std::string window = "main",
                                               std::string origin = std::string(kLocalOrigin)) {
    RawRequest r = json_call(encode_key(key), "{}", kKey);
    r.window_label = window;
    r.webview_label = window;
    r.origin = std::move(origin);
    return call(std::move(r));
  }

  AccessRules rules_;
  FakePlugins plugins_;
  QueuedRuntime runtime_;
  Dispatcher dispatcher_;
  FakePlugin* window_ = nullptr;
  FakePlugin* path_ = nullptr;
  FakePlugin* fs_ = nullptr;
  FakePlugin* os_ = nullptr;
};

// The plugin sees only "minimize", not the "plugin:window|" prefix. It also receives the single
// ACL entry that admitted the call, scoped to window "main".
TEST_F(IpcDispatch, AdmittedCallReachesThePluginWithTheCommandNameAlone) {
  auto r = call(json_call(encode_key("plugin:window|minimize"), R"({"label":"main"})", kKey));
  ASSERT_EQ(r->settled, 1);
  EXPECT_EQ(r->value, (Json{{"ran", "minimize"}}));
  ASSERT_EQ(window_->calls.size(), 1u);
  const CommandCall& seen = window_->calls[0];
  EXPECT_EQ(seen.command, "minimize");
  EXPECT_EQ(seen.args, (Json{{"label", "main"}}));
  EXPECT_EQ(seen.window_label, "main");
  ASSERT_NE(seen.acl, nullptr);
  ASSERT_EQ(seen.acl->size(), 1u);
  EXPECT_EQ(seen.acl->front().windows.front().text(), "main");
}

// The expected texts show two kinds of refusal. A key refused by the rules is named whole, as in
// "Command plugin:fs|remove not allowed by ACL". A missing command is named alone, as in
// "internal_toggle_devtools". A key without the "plugin:" prefix is answered "not found" even from
// another window and origin.
TEST_F(IpcDispatch, RefusalsAndTheirTexts) {
  struct Case {
    std::string key;
    std::string window;
    std::string origin;
    std::string error;
  };
  const std::string local(kLocalOrigin);
  // The origin must be the local page itself: the dev-server URL and a URL that merely contains
  // the local origin are both refused. A trailing third segment, as in "plugin:os|platform|x", is
  // refused as well.
  const std::vector<Case> cases = {
      {"plugin:window|minimize", "other", local, "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|minimize", "main", "http://localhost:1420", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|minimize", "main", "https://example.com/app://localhost", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:fs|remove", "main", local, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:os|hostname", "main", local, "Command plugin:os|hostname not allowed by ACL"},
      {"plugin:window|destroy", "main", local, "Command plugin:window|destroy not allowed by ACL"},
      {"plugin:fs", "main", local, "Command plugin:fs not allowed by ACL"},
      {"plugin:webview|internal_toggle_devtools", "main", local, "Command internal_toggle_devtools not found"},
      {"plugin:fs|scope-app-index", "main", local, "Command scope-app-index not found"},
      {"plugin:fs|scope-app-recursive", "main", local, "Command scope-app-recursive not found"},
      {"plugin:os|platform|x", "main", local, "Command plugin:os|platform|x not allowed by ACL"},
      {"get_thing", "main", local, "Command get_thing not found"},
      {"get_thing", "other", "https://example.com", "Command get_thing not found"},
  };
  for (const auto& c : cases) {
    auto r = call_key(c.key, c.window, c.origin);
    EXPECT_EQ(r->settled, 1) << c.key;
    EXPECT_EQ(r->error, c.error) << c.key << " from " << c.window << " at " << c.origin;
  }
  // No refused or missing call reached any plugin, even where the plugin does define the command,
  // as fs defines remove.
  EXPECT_TRUE(fs_->calls.empty());
  EXPECT_TRUE(os_->calls.empty());
  EXPECT_TRUE(window_->calls.empty());
}

TEST_F(IpcDispatch, EveryTrayKeyIsAdmittedButHasNoPlugin) {
  int tray_keys = 0;
  // Walks every allowed key in the generated table. Each tray key is admitted, but no "tray"
  // plugin is registered, so each fails at plugin lookup.
  for (const auto& [key, entries] : rules_.table().allowed) {
    if (!key.starts_with("plugin:tray|")) continue;
    ++tray_keys;
    EXPECT_EQ(call_key(key)->error, "plugin tray not found") << key;
  }
  // Pins the number of tray keys in the generated table to 11.
  EXPECT_EQ(tray_keys, 11);
}

TEST_F(IpcDispatch, DoubledKeyCarriesBothEntries) {
  auto r = call(json_call(encode_key("plugin:path|join"), R"({"paths":["/a","b.png"]})", kKey));
  EXPECT_EQ(r->value, (Json{{"ran", "join"}}));
  ASSERT_EQ(path_->calls.size(), 1u);
  // The key appears in two entries of the rules, and the plugin receives both of them.
  EXPECT_EQ(path_->calls[0].acl->size(), 2u);
}

TEST_F(IpcDispatch, ImmediateRunsAtOnceAndTaskOnTheRuntime) {
  auto responder = std::make_shared<RecordingResponder>();
  // An Immediate command settles inside dispatch itself and queues nothing on the runtime.
  dispatcher_.dispatch(json_call(encode_key("plugin:path|join"), "{}", kKey), responder);
  EXPECT_EQ(responder->settled, 1);
  EXPECT_TRUE(runtime_.queue.empty());

  RawRequest write = json_call(encode_key("plugin:fs|write_file"), "", kKey);
  // The content-type and invoke-key headers are consumed by the dispatcher. The path and options
  // headers are expected to reach the plugin untouched, with their percent escapes kept.
  write.headers = {{"content-type", "application/octet-stream"},
                   {"shell-invoke-key", kKey},
                   {"path", "%2Ftmp%2Fa-ostrel.png"},
                   {"options", "undefined"}};
  // The explicit length of 6 keeps the embedded NUL and the byte after it; without it the string
  // would end at the NUL.
  write.body = bytes(std::string("\x89PNG\0\1", 6));
  responder = std::make_shared<RecordingResponder>();
  dispatcher_.dispatch(std::move(write), responder);
  // A Task command has not run yet: it is waiting as one entry in the queue until run_all.
  EXPECT_EQ(responder->settled, 0);
  ASSERT_EQ(runtime_.queue.size(), 1u);
  runtime_.run_all();
  EXPECT_EQ(responder->value, (Json{{"ran", "write_file"}}));
  ASSERT_EQ(fs_->calls.size(), 1u);
  const CommandCall& seen = fs_->calls[0];
  EXPECT_TRUE(seen.raw_body);
  EXPECT_EQ(seen.raw, bytes(std::string("\x89PNG\0\1", 6)));
  // Header names arrive in lower case, compared as an ordered map.
  EXPECT_EQ(seen.headers, (std::map<std::string, std::string>{{"options", "undefined"}, {"path", "%2Ftmp%2Fa-ostrel.png"}}));
}

TEST_F(IpcDispatch, CommandErrorsAndExceptionsBecomeErrorAnswers) {
  // A command's own error result becomes the answer text unchanged.
  path_->add("join", Command{Mode::Immediate, [](CommandCall&) -> Result<Json> { return make_error("bad path"); }});
  EXPECT_EQ(call_key("plugin:path|join")->error, "bad path");

  path_->add("join", Command{Mode::Immediate, [](CommandCall& c) -> Result<Json> {
                               // args is "{}" here, so the lookup throws. The answer then carries
                               // the "command join failed: " prefix followed by the exception's
                               // text.
                               return Json(c.args.at("paths"));  // throws: no such member
                             }});
  auto r = call_key("plugin:path|join");
  ASSERT_TRUE(r->error.has_value());
  EXPECT_TRUE(r->error->starts_with("command join failed: ")) << *r->error;

  // A thrown int carries no message, so the answer is the bare "command close failed".
  window_->add("close", Command{Mode::Task, [](CommandCall&) -> Result<Json> { throw 42; }});
  EXPECT_EQ(call_key("plugin:window|close")->error, "command close failed");
}

TEST_F(IpcDispatch, WrongInvokeKeyIsDroppedWithoutAnswerAndWithoutKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // A near match of kKey of the same length, used to show that a partial match is still refused.
  const std::string wrong = std::string(kKey).substr(0, 19) + "X";
  // Header names compare without regard to case. So "twice" counts as a repeated invoke key and is
  // dropped like a wrong, missing or empty one.
  const std::vector<Case> cases = {
      {"wrong", {{"Content-Type", "application/json"}, {"Shell-Invoke-Key", wrong}}},
      {"missing", {{"Content-Type", "application/json"}}},
      {"twice", {{"Shell-Invoke-Key", kKey}, {"shell-invoke-key", kKey}, {"Content-Type", "application/json"}}},
      {"empty", {{"Content-Type", "application/json"}, {"Shell-Invoke-Key", ""}}},
  };
  for (const auto& c : cases) {
    // The body is not JSON, yet the outcome is a drop rather than a parse error: the key check
    // comes first.
    RawRequest r = json_call(encode_key("plugin:fs|write_file"), "not even json", kKey);
    r.headers = c.headers;
    ::testing::internal::CaptureStderr();
    auto responder = call(std::move(r), Dispatcher::Outcome::Dropped);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(responder->settled, 0) << c.name;
    // Exactly one line reaches stderr per drop, and it names neither the right key nor the wrong
    // one.
    EXPECT_EQ(log, "ipc: dropped a call of plugin:fs|write_file from window \"main\": the invoke key did not match\n")
        << c.name;
    EXPECT_EQ(log.find(kKey), std::string::npos);
    EXPECT_EQ(log.find(wrong), std::string::npos);
  }
  EXPECT_TRUE(fs_->calls.empty());
}

TEST_F(IpcDispatch, DroppedLineStaysOneLine) {
  // The path is percent-decoded before logging. Its decoded newline, and the newline in the window
  // label, must both appear as the text "\x0a", so the log cannot be split into a second, forged
  // "ipc:" line.
  RawRequest r = json_call("/evil%0Aipc: forged", "{}", "nope");
  r.window_label = "main\n";
  ::testing::internal::CaptureStderr();
  call(std::move(r), Dispatcher::Outcome::Dropped);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ipc: dropped a call of evil\\x0aipc: forged from window \"main\\x0a\": the invoke key did not match\n");
}

TEST_F(IpcDispatch, MalformedRequestsGetAClearErrorAnswer) {
  struct Case {
    const char* name;
    std::function<void(RawRequest&)> change;
    std::string error;
  };
  // Each case alters one part of an otherwise admitted call. Byte positions count from 1: the 0xFF
  // in the non-UTF-8 body is the twelfth byte, and the nine-byte truncated body fails at the
  // tenth.
  const std::vector<Case> cases = {
      {"malformed JSON", [](RawRequest& r) { r.body = bytes("{\"label\":"); },
       "invalid request: the JSON body does not parse (at byte 10)"},
      {"array body", [](RawRequest& r) { r.body = bytes("[1,2]"); }, "invalid request: the JSON body is not an object"},
      {"text body", [](RawRequest& r) { r.body = bytes("\"x\""); }, "invalid request: the JSON body is not an object"},
      {"null body", [](RawRequest& r) { r.body = bytes("null"); }, "invalid request: the JSON body is not an object"},
      {"empty JSON body", [](RawRequest& r) { r.body.clear(); }, "invalid request: the JSON body is empty"},
      {"number overflow", [](RawRequest& r) { r.body = bytes("{\"a\":1e999}"); },
       "invalid request: the JSON body does not parse (a number is out of range)"},
      {"non-UTF-8 JSON", [](RawRequest& r) { r.body = bytes("{\"label\":\"m\xff\"}"); },
       "invalid request: the JSON body does not parse (at byte 12)"},
      {"bad escape", [](RawRequest& r) { r.uri_path = "/plugin%3Awindow%7"; },
       "invalid request: the command key has a bad percent escape"},
      {"bad hex", [](RawRequest& r) { r.uri_path = "/plugin%zzwindow"; },
       "invalid request: the command key has a bad percent escape"},
      {"non-UTF-8 key", [](RawRequest& r) { r.uri_path = "/plugin%3Awindow%7Cmin%FFimize"; },
       "invalid request: the command key is not valid UTF-8"},
      {"NUL in key", [](RawRequest& r) { r.uri_path = "/plugin%3Awindow%7Cminimize%00"; },
       "invalid request: the command key is not valid UTF-8"},
      {"empty key", [](RawRequest& r) { r.uri_path = "/"; }, "invalid request: the command key is empty"},
      {"no slash", [](RawRequest& r) { r.uri_path = "plugin%3Awindow%7Cminimize"; },
       "invalid request: the path must begin with \"/\""},
      {"GET", [](RawRequest& r) { r.method = "GET"; }, "invalid request: the method must be POST"},
      {"unknown type", [](RawRequest& r) { r.headers[0].second = "text/plain"; },
       "invalid request: the content type \"text/plain\" is not supported"},
      {"no type", [](RawRequest& r) { r.headers.erase(r.headers.begin()); }, "invalid request: the content type is missing"},
      {"two types", [](RawRequest& r) { r.headers.emplace_back("content-type", "application/json"); },
       "invalid request: the content type is given twice"},
      {"non-UTF-8 header", [](RawRequest& r) { r.headers.emplace_back("path", "/tmp/\xc3"); },
       "invalid request: the header \"path\" is not valid UTF-8"},
      {"huge JSON", [](RawRequest& r) { r.body = bytes("{\"a\":\"" + std::string(Limits{}.max_json_body, 'x') + "\"}"); },
       "invalid request: the JSON body is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    RawRequest r = json_call(encode_key("plugin:window|minimize"), R"({"label":"main"})", kKey);
    c.change(r);
    auto responder = call(std::move(r));
    EXPECT_EQ(responder->settled, 1) << c.name;
    EXPECT_EQ(responder->error, c.error) << c.name;
  }
  // No malformed call reached the plugin.
  EXPECT_TRUE(window_->calls.empty());
}

TEST_F(IpcDispatch, RawBodiesMayBeEmptyButNotHuge) {
  // The second limit caps raw bodies at 4 bytes, as the error text below confirms.
  Dispatcher small(rules_, plugins_, runtime_, kKey, Limits{64, 4});
  RawRequest r = json_call(encode_key("plugin:fs|write_file"), "", kKey);
  // The content type matches regardless of case, and its parameters are ignored.
  r.headers[0].second = "Application/Octet-Stream; x=1";
  auto responder = std::make_shared<RecordingResponder>();
  // r is passed as an lvalue, so the same request is reused below with a larger body.
  small.dispatch(r, responder);
  runtime_.run_all();
  // An empty raw body is accepted, whereas an empty JSON body is refused.
  EXPECT_EQ(responder->value, (Json{{"ran", "write_file"}}));

  r.body = bytes("12345");
  responder = std::make_shared<RecordingResponder>();
  small.dispatch(r, responder);
  // Five bytes exceed the 4-byte raw limit, so the call is answered at once and nothing is queued.
  EXPECT_EQ(responder->error, "invalid request: the body is larger than 4 bytes");
}

// The body is touched only once the head has passed every check: the engine cannot hand some
// bodies over at all, and a call that is refused anyway costs no read.
TEST_F(IpcDispatch, OnlyAnAdmittedHeadAsksForItsBody) {
  // admit checks only the head. It either drops the call, answers it at once, or fills a
  // PendingCall that still needs its body.
  struct Case {
    const char* name;
    std::function<void(RawRequest&)> change;
    bool dropped;
    std::optional<std::string> error;  // answered at once with this; else the body is asked for
    // Zero for cases that never yield a PendingCall.
    std::size_t limit = 0;
  };
  // The invoke key is the last header, so pop_back removes only it. A declared Content-Length of
  // 2^30 + 1 is refused before reading, while exactly 2^30 is admitted. Raw bodies get a limit of
  // 1 GiB, JSON bodies 16 MiB.
  const std::vector<Case> cases = {
      {"no key", [](RawRequest& r) { r.headers.pop_back(); }, true, std::nullopt},
      {"other origin", [](RawRequest& r) { r.origin = "null"; }, false,
       "Command plugin:fs|write_file not allowed by ACL"},
      {"other window", [](RawRequest& r) { r.window_label = r.webview_label = "other"; }, false,
       "Command plugin:fs|write_file not allowed by ACL"},
      {"form data", [](RawRequest& r) { r.headers[0].second = "multipart/form-data; boundary=x"; }, false,
       "invalid request: the content type \"multipart/form-data\" is not supported"},
      {"a blob's own type", [](RawRequest& r) { r.headers[0].second = "image/png"; }, false,
       "invalid request: the content type \"image/png\" is not supported"},
      {"no such command", [](RawRequest& r) { r.uri_path = encode_key("plugin:fs|remove"); }, false,
       "Command plugin:fs|remove not allowed by ACL"},
      {"declared too long", [](RawRequest& r) { r.headers.emplace_back("Content-Length", "1073741825"); }, false,
       "invalid request: the body is larger than 1073741824 bytes"},
      {"raw", [](RawRequest&) {}, false, std::nullopt, std::size_t{1} << 30},
      {"declared within", [](RawRequest& r) { r.headers.emplace_back("Content-Length", "1073741824"); }, false,
       std::nullopt, std::size_t{1} << 30},
      {"JSON", [](RawRequest& r) { r.headers[0].second = "application/json"; }, false, std::nullopt,
       std::size_t{16} << 20},
  };
  for (const Case& c : cases) {
    RawRequest head = json_call(encode_key("plugin:fs|write_file"), "", kKey);
    // Replaces json_call's headers so that the call is raw by default and carries the key.
    head.headers = {{"Content-Type", "application/octet-stream"}, {"Shell-Invoke-Key", kKey}};
    c.change(head);
    auto responder = std::make_shared<RecordingResponder>();
    std::optional<PendingCall> pending;
    const auto outcome = dispatcher_.admit(head, responder, pending);
    EXPECT_EQ(outcome == Dispatcher::Outcome::Dropped, c.dropped) << c.name;
    EXPECT_EQ(pending.has_value(), !c.dropped && !c.error) << c.name;
    EXPECT_EQ(responder->error, c.error) << c.name;
    if (pending) {
      EXPECT_EQ(responder->settled, 0) << c.name;
      EXPECT_EQ(pending->body_limit(), c.limit) << c.name;
    }
  }
  // admit never runs a command, even for the admitted cases.
  EXPECT_TRUE(fs_->calls.empty());
}

TEST_F(IpcDispatch, AnAdmittedCallRunsWithTheBodyOrTheErrorOfReadingIt) {
  RawRequest head = json_call(encode_key("plugin:fs|write_file"), "", kKey);
  head.headers = {{"Content-Type", "application/octet-stream"}, {"Shell-Invoke-Key", kKey}, {"path", "%2Fa"}};
  auto responder = std::make_shared<RecordingResponder>();
  std::optional<PendingCall> pending;
  dispatcher_.admit(head, responder, pending);
  ASSERT_TRUE(pending);
  // complete supplies the body that was read, and the call then runs as a Task on the runtime.
  dispatcher_.complete(std::move(*pending), bytes("png"));
  runtime_.run_all();
  EXPECT_EQ(responder->value, (Json{{"ran", "write_file"}}));
  ASSERT_EQ(fs_->calls.size(), 1u);
  EXPECT_EQ(fs_->calls[0].raw, bytes("png"));

  responder = std::make_shared<RecordingResponder>();
  dispatcher_.admit(head, responder, pending);
  ASSERT_TRUE(pending);
  // A failed read settles the call with the reader's error, and the plugin is not called: its
  // count stays at 1.
  dispatcher_.complete(std::move(*pending), make_error("failed to read the request body: gone"));
  runtime_.run_all();
  EXPECT_EQ(responder->error, "failed to read the request body: gone");
  EXPECT_EQ(fs_->calls.size(), 1u);
}

TEST_F(IpcDispatch, DialogsRunOnThreadsOfTheirOwn) {
  // FakePlugins keys plugins by name, so this replaces the command-less "dialog" plugin registered
  // by the fixture.
  auto& dialog = plugins_.add(std::make_unique<FakePlugin>(
      "dialog", std::vector<std::pair<std::string, Mode>>{{"confirm", Mode::Dialog}}));
  auto responder = std::make_shared<RecordingResponder>();
  dispatcher_.dispatch(json_call(encode_key("plugin:dialog|confirm"), R"({"message":"?"})", kKey), responder);
  // A Dialog command goes through spawn_thread rather than spawn.
  EXPECT_TRUE(runtime_.queue.empty()) << "no worker of the runtime is taken";
  ASSERT_EQ(runtime_.threads.size(), 1u);
  runtime_.run_all();
  EXPECT_EQ(responder->value, (Json{{"ran", "confirm"}}));
  EXPECT_EQ(dialog.calls.size(), 1u);
}

// A source of `size` bytes (endless when nothing) that counts what it was asked for.
struct CountingSource {
  // Without a size the source never runs out; with one it gives at most size minus given bytes per
  // request.
  std::optional<std::size_t> size;
  std::size_t given = 0;
  // The lambda captures this, so the CountingSource must outlive every call to the source.
  BodySource source() {
    return [this](std::uint8_t* buffer, std::size_t capacity) -> Result<std::size_t> {
      std::size_t n = capacity;
      if (size) n = std::min(capacity, *size - given);
      std::fill_n(buffer, n, std::uint8_t{'x'});
      given += n;
      return n;
    };
  }
};

TEST(IpcBody, ReadingStopsOneBytePastTheLimit) {
  // 9 MiB plus 5 bytes, that is 9437189 bytes.
  constexpr std::size_t kLimit = (std::size_t{9} << 20) + 5;  // over two of the reader's chunks
  struct Case {
    std::optional<std::size_t> size;
    bool ok;
  };
  // Sizes of 0, 1 and exactly the limit succeed. One byte over, three times over, and an endless
  // source all fail.
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{kLimit, true}, Case{kLimit + 1, false},
                        Case{kLimit * 3, false}, Case{std::nullopt, false}}) {
    CountingSource counting{c.size};
    auto read = read_body(counting.source(), kLimit, "too large");
    const std::string name = c.size ? std::to_string(*c.size) : "endless";
    ASSERT_EQ(read.ok(), c.ok) << name;
    if (c.ok) {
      EXPECT_EQ(read->size(), *c.size) << name;
    } else {
      EXPECT_EQ(read.error().message, "too large") << name;
      // The reader asks for no more than it needs to see one byte beyond the limit.
      EXPECT_EQ(counting.given, kLimit + 1) << name << ": nothing is read past the first byte too many";
    }
  }
}

TEST(IpcBody, BodiesOfEverySizeArriveWholeOneAfterAnother) {
  // Sizes around the reader's own buffer (2 MiB) and past it, read on one thread in turn, each
  // handed over in pieces of odd sizes: every body has its own bytes and nothing of the one before.
  constexpr std::size_t kKept = std::size_t{2} << 20;
  for (std::size_t size : {kKept + 4097, std::size_t{0}, std::size_t{1}, std::size_t{1000}, kKept - 1, kKept,
                           kKept + 1, std::size_t{3} * kKept + 12345, std::size_t{10}}) {
    // The salt differs between sizes, so bytes left over from an earlier body would not match the
    // pattern. For example, size 10 gives (10*31+7) mod 256 = 61.
    const std::uint8_t salt = std::uint8_t(size * 31 + 7);
    std::size_t given = 0;
    auto read = read_body(
        [&](std::uint8_t* buffer, std::size_t capacity) -> Result<std::size_t> {
          // Pieces are capped at 99991 bytes, so they never line up with the reader's 2 MiB
          // buffer.
          const std::size_t n = std::min({capacity, size - given, std::size_t{99991}});
          for (std::size_t i = 0; i < n; ++i) buffer[i] = std::uint8_t((given + i) * 7 + salt);
          given += n;
          return n;
        },
        std::size_t{64} << 20, "too large");
    ASSERT_TRUE(read.ok()) << size;
    ASSERT_EQ(read->size(), size);
    std::size_t wrong = 0;
    // Counts every byte that differs from (i*7 + salt) mod 256 at its position.
    for (std::size_t i = 0; i < size; ++i) wrong += (*read)[i] != std::uint8_t(i * 7 + salt);
    EXPECT_EQ(wrong, 0u) << size;
  }
}

TEST(IpcBody, AReadErrorIsTheCallsError) {
  int calls = 0;
  auto read = read_body(
      [&calls](std::uint8_t*, std::size_t capacity) -> Result<std::size_t> {
        // The first read succeeds with half the buffer, and the second fails.
        if (++calls == 1) return capacity / 2;
        return make_error("failed to read the request body: broken");
      },
      100, "too large");
  ASSERT_FALSE(read.ok());
  // The source's error message passes through unchanged and is not replaced by the size message.
  EXPECT_EQ(read.error().message, "failed to read the request body: broken");
}

TEST(IpcRequest, ClassifiesOrigins) {
  struct Case {
    const char* origin;
    bool local;
  };
  const Case cases[] = {
      {"app://localhost", true},          {"app://localhost/", true},          {"app://localhost/index.html", true},
      {"app://localhost.evil.com", false}, {"app://localhostx/", false},        {"app://localhost:8080", false},
      {"http://localhost:1420", false},   {"", false},                         {"APP://localhost", false},
  };
  for (const auto& c : cases) {
    Origin o = classify_origin(c.origin);
    EXPECT_EQ(o.kind == Origin::Kind::Local, c.local) << c.origin;
    if (!c.local) {
      // A non-local origin keeps its text unchanged in url.
      EXPECT_EQ(o.url, c.origin);
    }
  }
}

TEST(IpcRequest, ParsesTheCallTheBridgeSends) {
  RawRequest r = json_call(encode_key("plugin:dialog|open"), R"({"options":{"directory":true}})", "k");
  r.headers.emplace_back("X-Extra", "1");
  // A charset parameter on the JSON content type is accepted.
  r.headers[0].second = "application/json; charset=utf-8";
  auto parsed = parse_request(std::move(r));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->key, "plugin:dialog|open");
  EXPECT_EQ(parsed->origin.kind, Origin::Kind::Local);
  // A JSON call carries parsed args and no raw body.
  EXPECT_FALSE(parsed->call.raw_body);
  EXPECT_EQ(parsed->call.args, (Json{{"options", {{"directory", true}}}}));
  // Neither the content type nor the invoke key travels on to the plugin.
  EXPECT_EQ(parsed->call.headers, (std::map<std::string, std::string>{{"x-extra", "1"}}));
}

}  // namespace
}  // namespace platform::ipc
