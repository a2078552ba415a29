// The access rules on a small hand-made table: patterns, execution contexts, denied keys and
// the scope caches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/acl.hpp"

namespace platform {
namespace {

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot appear in a function that returns a
// value.
GlobPattern glob(std::string_view text) {
  auto pattern = GlobPattern::compile(text);
  EXPECT_TRUE(pattern.ok()) << text;
  return std::move(pattern.value());
}

// The entry keeps the default, local execution context; only its window and web view patterns are
// set.
AllowedCommand local_entry(std::vector<std::string_view> windows, std::vector<std::string_view> webviews = {}) {
  AllowedCommand entry;
  for (auto w : windows) entry.windows.push_back(glob(w));
  for (auto w : webviews) entry.webviews.push_back(glob(w));
  return entry;
}

// Starts from a local entry with window patterns only, then replaces its context with a remote one
// for `url`.
AllowedCommand remote_entry(std::string_view url, std::vector<std::string_view> windows) {
  AllowedCommand entry = local_entry(std::move(windows));
  entry.context = ExecutionContext::remote(glob(url));
  return entry;
}

// "plugin:a|local": one local entry for "main"; "plugin:a|both": a local entry for "main" and
// a remote one for any window of https://*.example.com/*; "plugin:a|view": a local entry whose
// only pattern is the web view "panel-*"; "plugin:a|denied": allowed for "main" but denied.
AccessRules sample_rules() {
  ResolvedTable table;
  table.allowed["plugin:a|local"].push_back(local_entry({"main"}));
  table.allowed["plugin:a|both"].push_back(local_entry({"main"}));
  table.allowed["plugin:a|both"].push_back(remote_entry("https://*.example.com/*", {"*"}));
  table.allowed["plugin:a|view"].push_back(local_entry({}, {"panel-*"}));
  table.allowed["plugin:a|denied"].push_back(local_entry({"main"}));
  // The denied entry's patterns are never read, because resolve refuses a denied key on the key
  // alone.
  table.denied["plugin:a|denied"].push_back(local_entry({"main"}));
  // Consumed only by the scope-cache test; id 7 below is the command scope that test looks up.
  table.global_scopes["opener"] = ScopePair{{Json{{"url", "https://*"}}}, {}};
  table.command_scopes[7] = ScopePair{{Json{{"path", "$HOME"}}}, {Json{{"path", "$HOME/.ssh"}}}};
  return AccessRules(Catalogue{}, std::move(table));
}

TEST(AclGlobPattern, MatchesWholeTexts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // These cases cover the main rules. A pattern without wildcards must equal the whole text, case
  // included. "*" matches the empty text. "panel-*" needs its whole literal prefix, so "panel"
  // fails.
  const Case cases[] = {
      {"main", "main", true},      {"main", "Main", false},    {"main", "main2", false},
      {"main", "", false},         {"main*", "main-2", true},  {"m?in", "moin", true},
      {"*", "", true},             {"panel-*", "panel-", true}, {"panel-*", "panel", false},
      {"https://*", "https://x/y", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(AclGlobPattern, RefusesWhatItCannotReadWhole) {
  // "\xff" is never valid UTF-8, and the five-byte view holds an inner NUL; both are refused at
  // compile time.
  EXPECT_FALSE(GlobPattern::compile("ma\xffin").ok());
  EXPECT_FALSE(GlobPattern::compile(std::string_view("ma\0in", 5)).ok());
  // A label cut short at an inner NUL must not pass for its prefix.
  EXPECT_FALSE(glob("main").matches(std::string_view("main\0evil", 9)));
  // A lone lead byte "\xc3" is invalid UTF-8, so even "*" matches nothing.
  EXPECT_FALSE(glob("*").matches("\xc3"));
}

TEST(AclGlobPattern, CopiesAndMovesKeepWorking) {
  GlobPattern original = glob("ma*");
  // `copy` holds its own compiled spec, so assigning over it below frees only that spec and leaves
  // `moved` working.
  GlobPattern copy = original;
  GlobPattern moved = std::move(original);
  copy = glob("x");  // assigning over a copy leaves the others alone
  EXPECT_TRUE(moved.matches("main"));
  EXPECT_TRUE(copy.matches("x"));
  EXPECT_EQ(moved.text(), "ma*");
}

TEST(AclAccessRules, ResolvesByKeyOriginWindowAndWebview) {
  const AccessRules rules = sample_rules();
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    Origin origin;
    std::size_t admitted;  // 0: nothing
  };
  const Origin local = Origin::local();
  // The three "plugin:a|both" cases each admit at most one entry. A local "main" call passes the
  // local entry but not the remote one. A remote call from app.example.com/page passes the remote
  // entry through its "*" window. A call from example.org fails the URL pattern. In
  // "plugin:a|view", a label is tested only against patterns of its own kind, so "panel-1" as a
  // window label admits nothing.
  const Case cases[] = {
      {"plugin:a|local", "main", "main", local, 1},
      {"plugin:a|local", "other", "main", local, 0},
      {"plugin:a|local", "main", "main", Origin::remote("https://app.example.com/"), 0},
      {"plugin:a|missing", "main", "main", local, 0},
      {"plugin:a|both", "main", "main", local, 1},
      {"plugin:a|both", "other", "other", Origin::remote("https://app.example.com/page"), 1},
      {"plugin:a|both", "main", "main", Origin::remote("https://example.org/"), 0},
      {"plugin:a|view", "any", "panel-1", local, 1},
      {"plugin:a|view", "panel-1", "other", local, 0},
      {"plugin:a|denied", "main", "main", local, 0},
  };
  for (const auto& c : cases) {
    auto entries = rules.resolve(c.key, c.window, c.webview, c.origin);
    if (c.admitted == 0) {
      EXPECT_FALSE(entries.has_value()) << c.key << " from " << c.window;
    } else {
      ASSERT_TRUE(entries.has_value()) << c.key << " from " << c.window;
      // The count shows that only the admitting entries are returned, not every entry of the key.
      EXPECT_EQ(entries->size(), c.admitted) << c.key;
    }
  }
}

TEST(AclAccessRules, CheckCopiesEntriesOutAndReadsTheFlag) {
  ResolvedTable table;
  table.allowed["own"].push_back(local_entry({"main"}));
  table.has_app_acl = true;
  AccessRules rules(Catalogue{}, std::move(table));

  AccessRules::Decision decision = rules.check("own", "main", "main", Origin::local());
  ASSERT_TRUE(decision.entries.has_value());
  EXPECT_TRUE(decision.has_app_acl);
  // The copy is the caller's own: compiled patterns included.
  EXPECT_TRUE(decision.entries->front().windows.front().matches("main"));
  EXPECT_TRUE(rules.has_app_acl());
  // A default-constructed AccessRules has an empty table, so its flag is false and no key is
  // admitted.
  EXPECT_FALSE(AccessRules().has_app_acl());
  EXPECT_FALSE(AccessRules().check("own", "main", "main", Origin::local()).entries.has_value());
}

TEST(AclAccessRules, ScopesAreCachedAndUnknownOnesAreEmpty) {
  const AccessRules rules = sample_rules();
  auto opener = rules.global_scope("opener");
  ASSERT_EQ(opener->allow.size(), 1u);
  EXPECT_EQ(opener->allow[0], (Json{{"url", "https://*"}}));
  // Equal pointers show the second call came from the cache rather than a fresh copy.
  EXPECT_EQ(rules.global_scope("opener").get(), opener.get());

  auto none = rules.global_scope("fs");
  EXPECT_TRUE(none->allow.empty());
  EXPECT_TRUE(none->deny.empty());

  auto scope = rules.command_scope(7);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->deny.size(), 1u);
  EXPECT_EQ(rules.command_scope(7).get(), scope.get());
  // An unknown command scope is null, unlike an unknown global scope, which is an empty pair.
  EXPECT_EQ(rules.command_scope(8), nullptr);
}

TEST(AclAccessRules, MovedRulesKeepTheirTables) {
  AccessRules first = sample_rules();
  AccessRules second(std::move(first));
  AccessRules third;
  third = std::move(second);
  EXPECT_TRUE(third.resolve("plugin:a|local", "main", "main", Origin::local()).has_value());
  // The four allowed keys are local, both, view and denied.
  EXPECT_EQ(third.table().allowed.size(), 4u);
}

}  // namespace
}  // namespace platform
