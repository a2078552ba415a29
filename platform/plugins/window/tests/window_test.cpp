/*
 * Tests the window plugin against a fake app holding two windows, "main" and "other". They check
 * three things: each operation reaches only the labelled window (or main when no label is given),
 * each read-only query returns the fake's facts in the JSON shape the page expects, and unknown
 * labels and never-registered commands fail.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "platform/plugins/core.hpp"

using platform::Json;
using platform::testing::run;

namespace {

// Each test gets a fresh fake app and plugin, with setup already run, so `app_` is set before any
// command.
class PluginWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    main = app.add_window("main");
    other = app.add_window("other");
    ASSERT_TRUE(plugin.setup(app).ok());
  }
  platform::testing::FakeApp app;
  platform::plugins::WindowPlugin plugin;
  std::shared_ptr<platform::testing::FakeWindow> main, other;
};

// Rows without a label expect "main" to be hit, so they rely on `run` calling from the window
// labelled main.
TEST_F(PluginWindow, OperationsReachTheLabelledOrTheCallingWindow) {
  struct Row {
    const char* command;
    Json args;
    const char* window;
    const char* call;
  };
  const Row rows[] = {
      {"minimize", {{"label", "main"}}, "main", "minimize"},
      {"close", {{"label", "main"}}, "main", "close"},
      {"start_dragging", Json::object(), "main", "start_dragging"},
      {"internal_toggle_maximize", Json::object(), "main", "toggle_maximize"},
      {"minimize", {{"label", "other"}}, "other", "minimize"},
      {"internal_toggle_maximize", {{"label", "other"}}, "other", "toggle_maximize"},
  };
  for (const Row& row : rows) {
    // Clearing both logs makes each row see only its own call.
    main->calls.clear();
    other->calls.clear();
    auto answer = run(plugin, row.command, row.args);
    ASSERT_TRUE(answer.ok()) << row.command << ": " << answer.error().message;
    // Operations answer with null because their Unit result maps to JSON null.
    EXPECT_TRUE(answer->is_null());
    auto& target = std::string(row.window) == "main" ? main : other;
    auto& untouched = std::string(row.window) == "main" ? other : main;
    EXPECT_EQ(target->calls, std::vector<std::string>{row.call}) << row.command;
    EXPECT_TRUE(untouched->calls.empty()) << row.command;
    // Every command must run as a task, never inline.
    EXPECT_EQ(plugin.command(row.command)->mode, platform::Command::Mode::Task);
  }
}

// The expected values are the fake window main's facts, run without a label.
TEST_F(PluginWindow, ReadOnlyFacts) {
  struct Row {
    const char* command;
    Json expected;
  };
  const Row rows[] = {
      {"scale_factor", 2.0},
      {"inner_position", {{"x", 15}, {"y", 40}}},
      {"outer_position", {{"x", 10}, {"y", 20}}},
      {"inner_size", {{"width", 800}, {"height", 600}}},
      {"outer_size", {{"width", 810}, {"height", 640}}},
      {"is_fullscreen", false},
      {"is_minimized", false},
      {"is_maximized", false},
      {"is_focused", true},
      {"is_decorated", false},
      {"is_resizable", true},
      {"is_visible", true},
      {"title", "Window main"},
      {"cursor_position", {{"x", 5}, {"y", 6}}},
      {"current_monitor",
       {{"name", "HDMI-1"}, {"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 3840}, {"height", 2160}}},
        {"scaleFactor", 2.0}}},
      {"get_all_windows", {"main", "other"}},
  };
  for (const Row& row : rows) {
    auto answer = run(plugin, row.command);
    ASSERT_TRUE(answer.ok()) << row.command << ": " << answer.error().message;
    EXPECT_EQ(*answer, row.expected) << row.command;
  }
  // Only the count of available monitors is checked, not their contents.
  auto monitors = run(plugin, "available_monitors");
  ASSERT_TRUE(monitors.ok());
  EXPECT_EQ(monitors->size(), 1u);
  auto primary = run(plugin, "primary_monitor");
  ASSERT_FALSE(primary.ok());
  // The window's own error message reaches the caller unchanged.
  EXPECT_EQ(primary.error().message, "no primary monitor");
}

TEST_F(PluginWindow, UnknownWindowAndUnofferedCommands) {
  auto answer = run(plugin, "minimize", {{"label", "nowhere"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "window not found: nowhere");
  // These names are never registered, so `command` returns nullptr for each.
  for (const char* name : {"is_always_on_top", "is_closable", "is_enabled", "is_maximizable", "is_minimizable",
                           "monitor_from_point", "theme", "set_title", "maximize"}) {
    EXPECT_EQ(plugin.command(name), nullptr) << name;
  }
}

}  // namespace
