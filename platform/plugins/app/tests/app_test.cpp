/*
 * Tests the list of core plugins and the app plugin. The list must hold exactly eight plugins in a
 * fixed order, and only the event plugin may carry a page script. The event plugin must have
 * listen and unlisten but no emit. The app plugin must answer its four commands from the fake
 * app's context, and must have no bundle_type command.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "platform/plugins/core.hpp"

using platform::Json;
using platform::testing::run;

namespace {

TEST(PluginCore, TheEightCorePluginsInOrder) {
  auto list = platform::make_core_plugins();
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p->name());
  EXPECT_EQ(names, (std::vector<std::string>{"app", "event", "image", "menu", "path", "resources", "webview", "window"}));
  for (const auto& p : list) {
    if (p->name() == "webview") {
      EXPECT_EQ(p->command("internal_toggle_devtools"), nullptr);
    }
    if (p->name() == "event") {
      EXPECT_NE(p->command("listen"), nullptr);
      EXPECT_NE(p->command("unlisten"), nullptr);
      EXPECT_EQ(p->command("emit"), nullptr);
      EXPECT_NE(p->init_script(), "");
      continue;
    }
    EXPECT_EQ(p->init_script(), "") << p->name();
  }
}

TEST(PluginApp, IdentityFromTheContext) {
  platform::testing::FakeApp app;
  app.ctx.package_info.version = platform::SemVer{1, 1, 2, "rc.1", "7"};
  platform::plugins::AppPlugin plugin;
  ASSERT_TRUE(plugin.setup(app).ok());
  struct Row {
    const char* command;
    Json expected;
  };
  const Row rows[] = {
      {"name", "Ostrel"},
      {"version", "1.1.2-rc.1+7"},
      {"identifier", "com.tavimor.ostrel"},
      {"shell_version", platform::kShellVersion},
  };
  for (const Row& row : rows) {
    auto answer = run(plugin, row.command);
    ASSERT_TRUE(answer.ok()) << row.command;
    EXPECT_EQ(*answer, row.expected) << row.command;
  }
  // The context is changed after setup and the answer changes with it, which shows that the
  // version is formatted again on each call.
  app.ctx.package_info.version = platform::SemVer{1, 1, 2, "", ""};
  EXPECT_EQ(*run(plugin, "version"), Json("1.1.2"));
  // The plugin registers only its four commands, so this name finds nothing.
  EXPECT_EQ(plugin.command("bundle_type"), nullptr);
}

}  // namespace
