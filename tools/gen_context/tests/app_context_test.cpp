// The application context as the program is built with it.
#include <gtest/gtest.h>

#include <vector>

#include "ostrel/app_context.hpp"
#include "ostrel/literal_acl.hpp"

namespace ostrel {
// Declared here so that the icon test can compare the context's icon with this linked array; 1024
// bytes is 16 × 16 pixels at four bytes each.
extern const std::uint8_t kDefaultWindowIconRgba[1024];
}

namespace {

using platform::WindowUrlKind;

// Builds the context for each test. It uses EXPECT_TRUE because gtest's ASSERT macros work only in
// functions that return void, and the failure message carries the generator's own error text.
platform::Context make_context() {
  auto context = ostrel::generate_app_context();
  EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().message);
  return std::move(context.value());
}

// Checks the product identity, the package information and the defaults for icons, assets, plugin
// scripts and isolation.
TEST(GenContextAppContext, IdentityAndPackage) {
  const platform::Context c = make_context();
  EXPECT_FALSE(c.config.schema.has_value());
  EXPECT_EQ(c.config.product_name, "Ostrel");
  EXPECT_FALSE(c.config.main_binary_name.has_value());
  EXPECT_EQ(c.config.version, "1.1.2");
  EXPECT_EQ(c.config.identifier, "com.tavimor.ostrel");

  EXPECT_EQ(c.package_info.name, "Ostrel");
  // The package version must match the config's version text 1.1.2, with both remaining text
  // fields empty.
  EXPECT_EQ(c.package_info.version, (platform::SemVer{1, 1, 2, "", ""}));
  EXPECT_FALSE(c.package_info.authors.empty());
  EXPECT_NE(c.package_info.description.data(), nullptr);  // the empty text, not absent
  EXPECT_EQ(c.package_info.description, "");
  EXPECT_EQ(c.package_info.package_name, "ostrel");

  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_EQ(c.default_window_icon.rgba, ostrel::kDefaultWindowIconRgba);
  EXPECT_EQ(c.default_window_icon.width, 16u);
  EXPECT_EQ(c.default_window_icon.height, 16u);
  // The byte count agrees with 16 × 16 pixels at four bytes each.
  EXPECT_EQ(c.default_window_icon.size(), 1024u);
  EXPECT_NE(c.assets, nullptr);
  EXPECT_TRUE(c.plugin_global_api_scripts.empty());
  EXPECT_EQ(c.pattern, platform::IsolationPattern::Plain);
}

// Pins every field of the only window the config declares, so a change in the config or in the
// generator's defaults shows up here.
TEST(GenContextAppContext, TheOneMainWindow) {
  const platform::Context c = make_context();
  // ASSERT rather than EXPECT, so an empty window list stops the test before windows[0] is read.
  ASSERT_EQ(c.config.app.windows.size(), 1u);
  const platform::WindowConfig& w = c.config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url.kind, WindowUrlKind::App);
  EXPECT_EQ(w.url.value, "index.html");
  EXPECT_FALSE(w.user_agent.has_value());
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x.has_value() || w.y.has_value());
  EXPECT_EQ(w.width, 900.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_EQ(w.min_width, 720.0);
  EXPECT_EQ(w.min_height, 480.0);
  EXPECT_FALSE(w.max_width.has_value() || w.max_height.has_value() || w.prevent_overflow.has_value());
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(w.title, "Ostrel");
  EXPECT_FALSE(w.fullscreen);
  EXPECT_TRUE(w.focus && w.focusable && w.visible);
  EXPECT_FALSE(w.transparent || w.maximized || w.decorations);
  EXPECT_FALSE(w.always_on_bottom || w.always_on_top || w.visible_on_all_workspaces || w.content_protected ||
               w.skip_taskbar);
  // Each optional field here must be unset; the || chain converts each one to bool, so any single
  // field that is set fails the check.
  EXPECT_FALSE(w.window_classname || w.theme || w.traffic_light_position || w.tabbing_identifier ||
               w.additional_browser_args || w.window_effects || w.parent || w.proxy_url ||
               w.background_throttling || w.data_directory || w.data_store_identifier);
  // The page's background colour (the --color-bg token), so that the window is dark from the start.
  ASSERT_TRUE(w.background_color.has_value());
  // Putting the four channels into vectors of int makes a mismatch print all of them as numbers in
  // one message.
  EXPECT_EQ(std::vector<int>({w.background_color->r, w.background_color->g, w.background_color->b,
                              w.background_color->a}),
            std::vector<int>({0x0b, 0x0c, 0x10, 255}));
  EXPECT_EQ(w.title_bar_style, platform::TitleBarStyle::Visible);
  EXPECT_FALSE(w.hidden_title || w.accept_first_mouse || w.incognito);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme);
  EXPECT_EQ(w.devtools, true);
  EXPECT_FALSE(w.javascript_disabled);
  EXPECT_TRUE(w.allow_link_preview);
  EXPECT_FALSE(w.disable_input_accessory_view);
  EXPECT_EQ(w.scroll_bar_style, platform::ScrollBarStyle::Default);
}

// Checks that the security settings are all off, that the build and bundle values are the expected
// ones and that none of the five plugins has a config entry.
TEST(GenContextAppContext, SecurityBuildBundleAndPlugins) {
  const platform::Context c = make_context();
  const auto& s = c.config.app.security;
  EXPECT_FALSE(s.csp || s.dev_csp || s.freeze_prototype || s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty() && s.headers.empty() && s.capabilities.empty());
  EXPECT_FALSE(c.config.app.tray_icon || c.config.app.global_api || c.config.app.macos_private_api);
  EXPECT_EQ(c.config.build.frontend_dist, "../dist");
  EXPECT_EQ(c.config.build.dev_url, "http://localhost:1420");
  EXPECT_TRUE(c.config.bundle.active);
  EXPECT_EQ(c.config.bundle.icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
  EXPECT_EQ(c.config.bundle.ios_minimum_system_version, "14.0");
  EXPECT_EQ(c.config.bundle.macos_minimum_system_version, "10.13");
  // Streaming the plugin name into each check shows which plugin was found.
  for (const char* plugin : {"opener", "dialog", "fs", "os", "window-state"}) {
    EXPECT_FALSE(c.config.plugins.contains(plugin)) << plugin;
  }
}

// Checks that the access rules survive a move of the Context, so the table and the catalogue can
// still be reached through the moved-to object.
TEST(GenContextAppContext, AccessRulesTravelWithTheContext) {
  platform::Context c = make_context();
  platform::Context moved = std::move(c);
  EXPECT_EQ(moved.access_rules.table().allowed.size(), 123u);
  EXPECT_EQ(moved.access_rules.catalogue().size(), 15u);
  EXPECT_TRUE(
      moved.access_rules.resolve("plugin:fs|write_file", "main", "main", platform::Origin::local()).has_value());
}

// parse_url returns the text of a good URL unchanged. Each bad one (a non-numeric port, an
// unclosed IPv6 bracket, empty text, no scheme) must come back as an error.
TEST(GenContextAppContext, UrlsParseOrSayWhyNot) {
  EXPECT_EQ(ostrel::parse_url("http://localhost:1420").value(), "http://localhost:1420");
  for (const char* bad : {"http://localhost:14x0", "http://[::1", "", "no scheme"}) {
    auto url = ostrel::parse_url(bad);
    EXPECT_FALSE(url.ok()) << bad;
  }
}

// Builds a one-entry table by hand whose only window name contains the byte 0xFF, which is not
// valid UTF-8. Compiling the window glob then fails, and build_table must report the pattern
// together with the glob's reason.
TEST(GenContextLiteral, PatternsThatDoNotCompileFailTheTable) {
  using namespace ostrel::literal;
  const std::string_view names[] = {"ma\xffin"};
  const EntryLit templates[] = {{false, {}, {0, 1}, {1, 0}}};
  const std::uint32_t refs[] = {0};
  const KeyLit allowed[] = {{"plugin:window|close", {0, 1}}};
  TableData data{names, {}, templates, refs, allowed, {}, {}, false};
  auto table = build_table(data);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().message, "the window pattern \"ma\xffin\" does not compile: glob pattern is not valid UTF-8");
}

}  // namespace
