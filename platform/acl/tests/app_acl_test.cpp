// The catalogue and the resolved table that the program is built with.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ostrel/app_acl.hpp"

namespace {

using platform::Json;

// Built on first use and kept for the rest of the run, so every test reads the same catalogue; a
// failed build shows up as a test failure with the generator's message.
const platform::Catalogue& catalogue() {
  static const platform::Catalogue value = [] {
    auto built = ostrel::generated_catalogue();
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    return std::move(built.value());
  }();
  return value;
}

// Built once in the same way as the catalogue, from the generated resolved table.
const platform::ResolvedTable& table() {
  static const platform::ResolvedTable value = [] {
    auto built = ostrel::generated_resolved_table();
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    return std::move(built.value());
  }();
  return value;
}

// Finds only plain permissions; a set's identifier lives in permission_sets and is not found here.
const platform::Permission& permission(const std::string& manifest, const std::string& id) {
  return catalogue().at(manifest).permissions.at(id);
}

// "default" never appears in permission_sets (the first test checks this), so it is read through
// default_set, which every manifest is asserted to have.
const std::vector<std::string>& set_members(const std::string& manifest, const std::string& id) {
  const auto& m = catalogue().at(manifest);
  return id == "default" ? m.default_set->permissions : m.permission_sets.at(id).permissions;
}

// Wraps each path in an object with a single "path" field and keeps the given order, e.g.
// {"$APPCONFIG"} becomes [{"path": "$APPCONFIG"}], which is the shape of fs scope entries.
std::vector<Json> path_values(std::vector<std::string> paths) {
  std::vector<Json> out;
  for (auto& p : paths) out.push_back(Json{{"path", p}});
  return out;
}

TEST(AclAppCatalogue, ManifestsInByteOrderWithTheirCounts) {
  struct Row {
    const char* key;
    std::size_t permissions;
    std::size_t sets;
    std::size_t default_members;
  };
  // The rows are in byte order: "core" comes before "core:app" because a prefix sorts first, and
  // "window-state" comes last. The permission column sums to 495, and only fs has sets (151).
  const std::vector<Row> rows = {
      {"core", 0, 0, 9},          {"core:app", 28, 0, 7},     {"core:event", 8, 0, 4},
      {"core:image", 10, 0, 5},   {"core:menu", 44, 0, 22},   {"core:path", 16, 0, 8},
      {"core:resources", 2, 0, 1}, {"core:tray", 22, 0, 11},  {"core:webview", 36, 0, 4},
      {"core:window", 152, 0, 26}, {"dialog", 10, 0, 5},      {"fs", 136, 151, 3},
      {"opener", 7, 0, 3},        {"os", 18, 0, 7},           {"window-state", 6, 0, 3},
  };
  // Asserted first, so the rows[i] indexing in the loop stays in range.
  ASSERT_EQ(catalogue().size(), rows.size());
  std::size_t permissions = 0, sets = 0, i = 0;
  // i steps through the rows in the catalogue's own iteration order, so a key out of place fails
  // the key check at its index.
  for (const auto& [key, manifest] : catalogue()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key, rows[i].key);
    EXPECT_EQ(manifest.permissions.size(), rows[i].permissions);
    EXPECT_EQ(manifest.permission_sets.size(), rows[i].sets);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions.size(), rows[i].default_members);
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    EXPECT_FALSE(manifest.permissions.contains("default"));
    EXPECT_FALSE(manifest.permission_sets.contains("default"));
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description.has_value()) << id;
      EXPECT_FALSE(p.scope_deny.has_value()) << id;
      EXPECT_FALSE(p.platforms.has_value()) << id;
      EXPECT_FALSE(p.version.has_value()) << id;
      // A name belongs to one map only, so a set member that names a permission or a set has only
      // one possible meaning.
      EXPECT_FALSE(manifest.permission_sets.contains(id)) << id << " is both a permission and a set";
    }
    for (const auto& [id, s] : manifest.permission_sets) {
      EXPECT_EQ(s.identifier, id);
      EXPECT_EQ(s.description, "");  // present and empty, unlike a permission's
    }
    permissions += manifest.permissions.size();
    sets += manifest.permission_sets.size();
    ++i;
  }
  // The totals are checked separately from the per-row counts: 495 is the sum of the permission
  // column, and 151 comes from fs alone.
  EXPECT_EQ(permissions, 495u);
  EXPECT_EQ(sets, 151u);
}

TEST(AclAppCatalogue, CoreManifestsFollowTheAllowDenyRule) {
  for (const auto& [key, manifest] : catalogue()) {
    // Matches only keys with the "core:" prefix; the bare "core" manifest has no permissions, only
    // a default set that lists the other core defaults.
    if (!key.starts_with("core:")) continue;
    SCOPED_TRACE(key);
    EXPECT_TRUE(manifest.permission_sets.empty());
    for (const auto& [id, p] : manifest.permissions) {
      const bool allow = id.starts_with("allow-");
      // The assertion stops the test at the first id with neither prefix, since the substr below
      // assumes one of them.
      ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
      const auto& commands = allow ? p.commands_allowed : p.commands_denied;
      // The size is asserted before commands[0] is read.
      ASSERT_EQ(commands.size(), 1u) << id;
      EXPECT_TRUE((allow ? p.commands_denied : p.commands_allowed).empty()) << id;
      std::string expected = commands[0];
      for (char& c : expected) c = c == '_' ? '-' : c;
      // 6 and 5 are the lengths of "allow-" and "deny-". For example, "deny-shell-version" gives
      // "shell-version", which matches "shell_version" once underscores become dashes.
      EXPECT_EQ(id.substr(allow ? 6 : 5), expected);
      EXPECT_FALSE(p.scope_allow.has_value()) << id;
    }
    // A core default set may name only allow- permissions that exist in the same manifest.
    for (const auto& member : manifest.default_set->permissions) {
      EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member)) << member;
    }
  }
}

TEST(AclAppCatalogue, ContentsThatBreakOrShapeTheRules) {
  using V = std::vector<std::string>;
  // Members keep their declared order, which is not the byte order.
  EXPECT_EQ(set_members("core", "default"),
            (V{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
               "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
               "core:tray:default"}));
  // "allow-save" comes before "allow-open", so this list is in declared order, not byte order.
  EXPECT_EQ(set_members("dialog", "default"),
            (V{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(set_members("opener", "default"), (V{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  // "deny-default" is a set of fs, not a permission, so a default set's members can name sets.
  EXPECT_EQ(set_members("fs", "default"),
            (V{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  EXPECT_EQ(set_members("fs", "deny-default"), (V{"deny-webview-data-linux", "deny-webview-data-windows"}));
  EXPECT_EQ(set_members("fs", "allow-app-meta"), (V{"read-meta", "scope-app-index"}));
  EXPECT_EQ(set_members("fs", "allow-appconfig-write-recursive"), (V{"write-all", "scope-appconfig-recursive"}));
  EXPECT_EQ(set_members("fs", "allow-video-read"), (V{"read-all", "scope-video"}));
  EXPECT_EQ(set_members("core:app", "default")[2], "allow-shell-version");

  EXPECT_EQ(permission("core:app", "deny-shell-version").commands_denied, V{"shell_version"});
  EXPECT_EQ(permission("core:menu", "allow-set-as-windows-menu-for-nsapp").commands_allowed,
            V{"set_as_windows_menu_for_nsapp"});
  // In fs, allow and deny are not symmetric: allowing write_file also allows open and write, while
  // the deny names only write_file.
  EXPECT_EQ(permission("fs", "allow-write-file").commands_allowed, (V{"write_file", "open", "write"}));
  EXPECT_EQ(permission("fs", "deny-write-file").commands_denied, V{"write_file"});
  EXPECT_EQ(permission("fs", "allow-read-text-file-lines").commands_allowed,
            (V{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(permission("fs", "deny-read-text-file-lines").commands_denied, V{"read_text_file_lines"});
  // Its command list includes the string "scope-app-index", which is why that string appears as an
  // fs command key in the binding table.
  EXPECT_EQ(permission("fs", "create-app-specific-dirs").commands_allowed, (V{"mkdir", "scope-app-index"}));
  EXPECT_EQ(permission("fs", "read-all").commands_allowed.size(), 14u);
  EXPECT_EQ(permission("fs", "read-meta").commands_allowed.size(), 6u);

  // These permissions carry nothing at all: no allowed or denied commands and no scope.
  for (const char* empty : {"deny-webview-data-linux", "deny-webview-data-windows", "scope"}) {
    const auto& p = permission("fs", empty);
    EXPECT_TRUE(p.commands_allowed.empty() && p.commands_denied.empty() && !p.scope_allow) << empty;
  }

  EXPECT_EQ(*permission("fs", "scope-appconfig").scope_allow, path_values({"$APPCONFIG", "$APPCONFIG/*"}));
  EXPECT_EQ(*permission("fs", "scope-appconfig-index").scope_allow, path_values({"$APPCONFIG"}));
  EXPECT_EQ(*permission("fs", "scope-download-recursive").scope_allow, path_values({"$DOWNLOAD", "$DOWNLOAD/**"}));
  EXPECT_EQ(*permission("fs", "scope-localdata").scope_allow, path_values({"$LOCALDATA", "$LOCALDATA/*"}));
  EXPECT_EQ(*permission("fs", "scope-applocaldata").scope_allow, path_values({"$APPLOCALDATA", "$APPLOCALDATA/*"}));
  EXPECT_EQ(*permission("fs", "scope-app-index").scope_allow,
            path_values({"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(*permission("fs", "scope-app-recursive").scope_allow,
            path_values({"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
                         "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  // scope-app also has two entries for each of the five app directories.
  EXPECT_EQ(permission("fs", "scope-app").scope_allow->size(), 10u);

  // These four URL objects reappear as opener's global scope in the access table.
  const std::vector<Json> urls = {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                                  Json{{"url", "https://*"}}};
  EXPECT_EQ(*permission("opener", "allow-default-urls").scope_allow, urls);

  // Maps iterate in byte order: every "allow-" before every "deny-", "-" before "|".
  const auto& window = catalogue().at("core:window").permissions;
  EXPECT_EQ(window.begin()->first, "allow-available-monitors");
  EXPECT_EQ(window.rbegin()->first, "deny-unminimize");
}

// The table as the program must enforce it: plugin, then its commands; (2) marks doubled keys.
const std::map<std::string, std::vector<std::string>>& binding_table() {
  // Each plugin maps to its command names, and the test below builds "plugin:<plugin>|<command>"
  // keys from them. Written in this order, "window-state" comes before "window", but the map
  // stores "window" first.
  static const std::map<std::string, std::vector<std::string>> value = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
      {"dialog", {"ask", "confirm", "message", "open (2)", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists (2)", "mkdir", "open", "read_dir", "read_file (2)", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "stat", "write", "write_file",
        "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "available_memory", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path",
       {"basename (2)", "dirname (2)", "extname (2)", "is_absolute (2)", "join (2)", "normalize (2)", "resolve (2)",
        "resolve_directory (2)"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "start_dragging", "theme", "title"}},
  };
  return value;
}

TEST(AclAppAccessTable, IsExactlyTheBindingTable) {
  std::vector<std::pair<std::string, std::size_t>> expected;
  for (const auto& [plugin, commands] : binding_table()) {
    for (std::string c : commands) {
      std::size_t n = 1;
      // " (2)" is four characters long; stripping it leaves the bare command, and the key is
      // expected to hold two entries.
      if (c.ends_with(" (2)")) {
        c.resize(c.size() - 4);
        n = 2;
      }
      expected.emplace_back("plugin:" + plugin + "|" + c, n);
    }
  }
  // The sort is needed because the map orders "window" before "window-state", while the built keys
  // order "plugin:window-state|" before "plugin:window|", since '-' is below '|'.
  std::sort(expected.begin(), expected.end());

  std::vector<std::pair<std::string, std::size_t>> actual;
  std::size_t entries = 0, doubled = 0;
  for (const auto& [key, list] : table().allowed) {
    actual.emplace_back(key, list.size());
    entries += list.size();
    // The comparison adds one for each key that holds exactly two entries.
    doubled += list.size() == 2;
  }
  EXPECT_EQ(actual, expected);  // the map's order is the byte order: sorted already
  EXPECT_EQ(actual.size(), 123u);
  // 134 entries = 123 keys, plus one extra entry for each of the 11 doubled keys.
  EXPECT_EQ(entries, 134u);
  EXPECT_EQ(doubled, 11u);
}

TEST(AclAppAccessTable, EveryEntryIsLocalForMainOnly) {
  for (const auto& [key, list] : table().allowed) {
    for (const auto& entry : list) {
      // Every entry is asserted to be local, limited to the single window label "main", with no
      // webview limit and no scope id.
      EXPECT_EQ(entry.context.kind, platform::ExecutionContext::Kind::Local) << key;
      ASSERT_EQ(entry.windows.size(), 1u) << key;
      EXPECT_EQ(entry.windows[0].text(), "main") << key;
      EXPECT_TRUE(entry.webviews.empty()) << key;
      EXPECT_FALSE(entry.scope_id.has_value()) << key;
    }
  }
  // The table grants only: there are no deny entries and no per-command scopes.
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_FALSE(table().has_app_acl);
}

TEST(AclAppAccessTable, GlobalScopes) {
  ASSERT_EQ(table().global_scopes.size(), 2u);
  // fs has a global scope entry, but both of its lists are empty; only opener carries values.
  const auto& fs = table().global_scopes.at("fs");
  EXPECT_TRUE(fs.allow.empty());
  EXPECT_TRUE(fs.deny.empty());
  const auto& opener = table().global_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<Json>{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}},
                                             Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(AclAppAccessTable, RulesBuiltFromItAdmitOnlyMainsLocalPage) {
  platform::AccessRules rules(catalogue(), table());
  EXPECT_EQ(rules.catalogue().size(), 15u);
  // resolve takes the command key, two labels and the request's origin; a match gives the list of
  // matching entries.
  EXPECT_TRUE(rules.resolve("plugin:window|minimize", "main", "main", platform::Origin::local()).has_value());
  // path|join is one of the doubled keys, so both of its entries are returned.
  EXPECT_EQ(rules.resolve("plugin:path|join", "main", "main", platform::Origin::local())->size(), 2u);
  // Labels are compared exactly, so a label that only begins with "main" matches nothing.
  EXPECT_FALSE(rules.resolve("plugin:window|minimize", "mainx", "main", platform::Origin::local()).has_value());
  // Every entry is Local, so a remote origin is refused even with the right labels.
  EXPECT_FALSE(rules.resolve("plugin:window|minimize", "main", "main", platform::Origin::remote("http://localhost:1420/"))
                   .has_value());
  EXPECT_EQ(rules.global_scope("opener")->allow.size(), 4u);
}

}  // namespace
