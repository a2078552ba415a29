/*
 * Tests the event plugin's bookkeeping without any page. It covers listening per window and event,
 * how the last unlisten ends listening, and how a destroyed window takes its listeners with it. It
 * also checks that malformed arguments are refused with fixed messages and add nothing. Calls
 * given no label come from "main", as the listens checks show.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "platform/plugins/event.hpp"

using platform::Json;
using platform::plugins::EventPlugin;
using platform::testing::run;

namespace {

TEST(PluginEvent, ListensPerWindowAndEventUntilTheLastHandlerGoes) {
  EventPlugin plugin;
  EXPECT_FALSE(plugin.listens("main", "shell://drag-drop"));
  // listen answers with the handler number it was given.
  auto first = run(plugin, "listen", {{"event", "shell://drag-drop"}, {"handler", 1}});
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, Json(1));
  ASSERT_TRUE(run(plugin, "listen", {{"event", "shell://drag-drop"}, {"handler", 2}}).ok());
  EXPECT_TRUE(plugin.listens("main", "shell://drag-drop"));
  EXPECT_FALSE(plugin.listens("other", "shell://drag-drop"));
  EXPECT_FALSE(plugin.listens("main", "shell://drag-over"));

  ASSERT_TRUE(run(plugin, "unlisten", {{"event", "shell://drag-drop"}, {"eventId", 1}}).ok());
  // One handler remains, so the window still listens.
  EXPECT_TRUE(plugin.listens("main", "shell://drag-drop"));
  ASSERT_TRUE(run(plugin, "unlisten", {{"event", "shell://drag-drop"}, {"eventId", 2}}).ok());
  EXPECT_FALSE(plugin.listens("main", "shell://drag-drop"));
  // Unlistening what is not there is no error.
  EXPECT_TRUE(run(plugin, "unlisten", {{"event", "shell://drag-drop"}, {"eventId", 2}}).ok());
}

TEST(PluginEvent, AWindowThatGoesTakesItsListenersWithIt) {
  platform::testing::FakeApp app;
  EventPlugin plugin;
  ASSERT_TRUE(run(plugin, "listen", {{"event", "a"}, {"handler", 1}}, "main").ok());
  // The same handler number under another window is a separate key, and outlives the first
  // window's destruction.
  ASSERT_TRUE(run(plugin, "listen", {{"event", "a"}, {"handler", 1}}, "other").ok());
  auto main = app.add_window("main");
  plugin.on_window_event(app, main, platform::WindowEvent{platform::WindowEvent::Kind::Destroyed, {}, {}, false});
  EXPECT_FALSE(plugin.listens("main", "a"));
  EXPECT_TRUE(plugin.listens("other", "a"));
}

TEST(PluginEvent, MalformedCallsAreClearErrors) {
  EventPlugin plugin;
  // A missing event, an empty name, a space, quotes and parentheses, and a number all fail with
  // one message.
  const Json bad[] = {
      Json::object(),
      {{"event", ""}, {"handler", 1}},
      {{"event", "a b"}, {"handler", 1}},
      {{"event", "a');alert(1);('"}, {"handler", 1}},
      {{"event", 5}, {"handler", 1}},
  };
  for (const Json& args : bad) {
    auto answer = run(plugin, "listen", args);
    ASSERT_FALSE(answer.ok()) << args.dump();
    EXPECT_EQ(answer.error().message,
              "invalid event name: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
  }
  // A numeric string is not a whole number, and the failed calls leave no entry behind.
  auto no_handler = run(plugin, "listen", {{"event", "a"}, {"handler", "1"}});
  ASSERT_FALSE(no_handler.ok());
  EXPECT_EQ(no_handler.error().message, "the argument handler must be a whole number");
  EXPECT_FALSE(plugin.listens("main", "a"));
}

}  // namespace
