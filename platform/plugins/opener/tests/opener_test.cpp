/*
 * Tests the opener plugin against a FakeApp whose "opener" scope admits mailto, tel, http and
 * https patterns, with a recording launcher in place of GIO so no application starts. The fixture
 * sets the plugin up before each test; tests then run commands through the test run helper and
 * check both the answer and the URLs handed to the launcher. Other tests cover the deny list, a
 * removed scope, launcher failure, a missing argument, the wildcard matcher alone, and which
 * commands and script the plugin offers.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "platform/plugins/opener.hpp"

using platform::Json;
using platform::plugins::OpenerPlugin;
using platform::plugins::url_admitted;
using platform::plugins::url_pattern_matches;

namespace {

// The opener scope of the access rules: every mailto, tel, http and https link.
platform::ScopeLists default_scope() {
  return {{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}},
          {}};
}

// The plugin's launcher captures this and writes to launched, so both members must outlive any
// command run.
class PluginOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    app.scopes["opener"] = default_scope();
    ASSERT_TRUE(plugin.setup(app).ok());
  }
  platform::testing::FakeApp app;
  std::vector<std::string> launched;
  // Records each URL and reports success, so a test can tell whether open_url reached the
  // launcher.
  OpenerPlugin plugin{true, [this](const std::string& url) {
                        launched.push_back(url);
                        return platform::ok_status();
                      }};
};

TEST_F(PluginOpener, OpensOnlyWhatTheScopeAdmits) {
  struct Row {
    std::string url;
    bool opened;
  };
  const Row rows[] = {
      {"https://example.com/path?q=1#top", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
      {"data:text/html,hi", false},
      {"app://localhost/index.html", false},
      {"https:/example.com", false},
      {"HTTPS://EXAMPLE.COM", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const Row& row : rows) {
    // Cleared per row so each expectation sees only that row's launch.
    launched.clear();
    auto answer = platform::testing::run(plugin, "open_url", {{"url", row.url}});
    if (row.opened) {
      ASSERT_TRUE(answer.ok()) << row.url << ": " << answer.error().message;
      EXPECT_TRUE(answer->is_null());
      EXPECT_EQ(launched, std::vector<std::string>{row.url});
    } else {
      ASSERT_FALSE(answer.ok()) << row.url;
      EXPECT_EQ(answer.error().message, "Not allowed to open url " + row.url);
      EXPECT_TRUE(launched.empty()) << row.url;
    }
  }
}

TEST_F(PluginOpener, DenyListAndEmptyScope) {
  app.scopes["opener"].deny = {Json{{"url", "https://blocked.example/*"}}};
  EXPECT_FALSE(platform::testing::run(plugin, "open_url", {{"url", "https://blocked.example/x"}}).ok());
  EXPECT_TRUE(platform::testing::run(plugin, "open_url", {{"url", "https://fine.example/x"}}).ok());

  // With the scope removed there are no allow values, so even an ordinary https link is refused
  // with the scope error.
  app.scopes.erase("opener");
  auto answer = platform::testing::run(plugin, "open_url", {{"url", "https://fine.example/x"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Not allowed to open url https://fine.example/x");
}

TEST_F(PluginOpener, LaunchFailureAndMissingUrl) {
  // The failing launcher's message must reach the caller unchanged.
  OpenerPlugin failing{false, [](const std::string& url) { return platform::Status(platform::make_error("failed to open url " + url + ": no handler")); }};
  ASSERT_TRUE(failing.setup(app).ok());
  auto answer = platform::testing::run(failing, "open_url", {{"url", "https://example.com"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "failed to open url https://example.com: no handler");

  // Uses the fixture's plugin with no url key at all.
  auto missing = platform::testing::run(plugin, "open_url", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "command open_url: argument url must be a string");
}

TEST(PluginOpenerPattern, Wildcards) {
  struct Row {
    const char* pattern;
    const char* url;
    bool match;
  };
  // The "mailto:?" rows show '?' is literal, not a one-character wildcard; "a**" shows adjacent
  // stars act as one; "*.example.com" fails on "example.com" because the literal dot must be
  // present.
  const Row rows[] = {
      {"http://*", "http://", true},        {"http://*", "http://a/b/c", true},  {"http://*", "https://a", false},
      {"*", "", true},                      {"", "", true},                      {"", "a", false},
      {"a*b*c", "aXbYc", true},             {"a*b*c", "abc", true},              {"a*b*c", "aXbY", false},
      {"*.example.com", "x.example.com", true}, {"*.example.com", "example.com", false},
      {"mailto:?", "mailto:?", true},       {"mailto:?", "mailto:x", false},     {"a**", "abc", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(url_pattern_matches(row.pattern, row.url), row.match) << row.pattern << " ~ " << row.url;
  }
  // Values of another shape match nothing.
  EXPECT_FALSE(url_admitted({{Json("https://*"), Json{{"path", "*"}}, Json{{"url", 1}}}, {}}, "https://x"));
}

TEST(PluginOpenerCommands, CommandsAndScript) {
  // Neither plugin is set up; only names, command lookup and scripts are checked, and no command
  // runs.
  OpenerPlugin with_script{true};
  OpenerPlugin without_script;
  EXPECT_EQ(with_script.name(), "opener");
  ASSERT_NE(with_script.command("open_url"), nullptr);
  EXPECT_EQ(with_script.command("open_url")->mode, platform::Command::Mode::Task);
  EXPECT_EQ(with_script.command("reveal_item_in_dir"), nullptr);
  EXPECT_EQ(with_script.command("open_path"), nullptr);
  EXPECT_NE(with_script.init_script().find("'plugin:opener|open_url'"), std::string::npos);
  EXPECT_EQ(without_script.init_script(), "");
}

}  // namespace
