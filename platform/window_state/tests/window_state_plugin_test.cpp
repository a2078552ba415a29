// The window-state plugin's hooks and commands, against fake windows and a temporary
// configuration folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "fakes.hpp"
#include "platform/window_state.hpp"

namespace {

using namespace platform;
using ws_test::FakeApp;
using ws_test::FakeWindow;
using ws_test::TempDir;
using Ops = std::vector<std::string>;

// The saved entry most tests start from. Its fields are, in order: width 1200, height 800, x 30, y
// 40, prev_x 5, prev_y 6, maximized false, visible true, decorated false and fullscreen false.
// This matches the key order in the written JSON. The restore cases show that prev_x and prev_y
// are where a maximized window is placed.
const WindowState kSaved{1200, 800, 30, 40, 5, 6, false, true, false, false};

// A Moved event carries only the new outer position; its size stays empty and its focus flag
// false.
WindowEvent moved(std::int32_t x, std::int32_t y) {
  WindowEvent e{WindowEvent::Kind::Moved, {x, y}, {}, false};
  return e;
}
// Resized carries only the new inner size, and a close request carries nothing, so the hooks must
// read anything else they need from the window.
WindowEvent resized(std::uint32_t w, std::uint32_t h) { return {WindowEvent::Kind::Resized, {}, {w, h}, false}; }
WindowEvent close_requested() { return {WindowEvent::Kind::CloseRequested, {}, {}, false}; }

// Each test gets its own temporary folder and fake app, so files and windows never leak between
// tests or between parameter cases.
class WindowStatePlugin : public ::testing::Test {
 protected:
  // The plugin finds its folder through app.config_dir, so this must be set before start() for
  // every file to land under tmp.
  void SetUp() override { app.config_dir = folder(); }

  // The extra "config" level lets a test block folder creation by putting a plain file at that
  // path.
  std::filesystem::path folder() const { return tmp.path() / "config" / "com.tavimor.ostrel"; }
  // This is the default file name, which the "filename" command also reports.
  std::filesystem::path file() const { return folder() / ".window-state.json"; }

  // Writing through format_window_state gives the plugin a file in exactly the form it writes
  // itself.
  void save_file(const WindowStateTable& table) { ws_test::write_text(file(), format_window_state(table)); }
  // A file that cannot be parsed fails the test and prints the raw text. An empty table is still
  // returned so the caller's comparison runs and reports too.
  WindowStateTable saved() const {
    auto table = read_window_state_file(file());
    EXPECT_TRUE(table.has_value()) << ws_test::read_text(file());
    return table.value_or(WindowStateTable{});
  }

  // Setup is expected to succeed for every builder used here; a failure is reported but the plugin
  // is still returned.
  PluginPtr start(const WindowStateBuilder& builder = WindowStateBuilder()) {
    PluginPtr plugin = builder.build();
    EXPECT_TRUE(plugin->setup(app).ok());
    return plugin;
  }
  // Reporting the window ready is what makes the plugin restore the saved entry, or record a first
  // one, and start tracking the label.
  std::shared_ptr<FakeWindow> open(Plugin& plugin, const std::string& label = "main") {
    auto window = app.add_window(label);
    plugin.on_window_ready(app, window);
    return window;
  }
  // The window goes away without a close request, then the program exits: the file gets the
  // table exactly as tracking left it.
  WindowStateTable table_after_exit(Plugin& plugin) {
    // With no open windows, the exit hook has nothing to read, so only what the event hooks stored
    // reaches the file.
    app.open_windows.clear();
    plugin.on_run_event(app, RunEvent::Exit);
    return saved();
  }
  // An unknown command becomes an error Result instead of a null dereference. The calling window
  // is always "main"; restore_state picks its target from the "label" argument.
  Result<Json> call(Plugin& plugin, const std::string& command, Json args) {
    const Command* c = plugin.command(command);
    if (c == nullptr) return make_error("no command " + command);
    CommandCall call;
    call.command = command;
    call.args = std::move(args);
    call.window_label = "main";
    return c->run(call);
  }

  TempDir tmp;
  FakeApp app;
};

// With no file there is nothing to restore, so the window is only shown and focused. Decorations
// are turned off after opening so the close request has something new to record. The expected text
// pins the exact output: two-space indent, fixed key order, no trailing newline.
TEST_F(WindowStatePlugin, FirstRunRecordsTheWindowShowsItAndWritesTheFileAtExit) {
  auto plugin = start();
  auto window = open(*plugin);
  window->decorated = false;
  EXPECT_EQ(window->ops, (Ops{"show", "focus"}));

  // The close request refreshes the entry from the window, so decorated false and visible true
  // reach the file. The 800x600 size at 100,50 is what the fake window reports.
  plugin->on_window_event(app, window, close_requested());
  app.remove_window("main");
  plugin->on_run_event(app, RunEvent::Exit);

  EXPECT_EQ(ws_test::read_text(file()),
            "{\n  \"main\": {\n    \"width\": 800,\n    \"height\": 600,\n    \"x\": 100,\n    \"y\": 50,\n"
            "    \"prev_x\": 0,\n    \"prev_y\": 0,\n    \"maximized\": false,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
}

// ---- restore when the window opens ----

struct RestoreCase {
  // The case name is also used as the generated test name.
  const char* name;
  WindowState entry;
  // These are the StateFlags bits handed to the builder; only the parts they name are applied.
  std::uint32_t mask;
  // This is the exact sequence of operations the fake window logs, order included.
  Ops ops;
};
// Without this, gtest would print the raw bytes of the struct when a case fails.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }


class Restore : public WindowStatePlugin, public ::testing::WithParamInterface<RestoreCase> {};

// The logged order is decorations, position, size, maximize, fullscreen, then show and focus. Any
// change to that order in the plugin breaks these expectations.
TEST_P(Restore, AppliesTheSavedStateInOrder) {
  const RestoreCase& c = GetParam();
  save_file({{"main", c.entry}});
  auto plugin = start(WindowStateBuilder().mask(c.mask));
  auto window = open(*plugin);
  EXPECT_EQ(window->ops, c.ops);
}

// s is taken by value, so the lambda edits a copy and kSaved stays unchanged for the other cases.
WindowState with(WindowState s, auto change) {
  change(s);
  return s;
}

// Cases in order. A maximized entry is placed at prev_x,prev_y (5,6) before it is sized and
// maximized. Fullscreen true is applied as such. A hidden entry gets no show or focus. At x 5000
// no corner lies on the fake's monitors, so only the position step is dropped. With the mask
// size|visible, maximized true still gives no maximize. With mask 0 even show is skipped.
INSTANTIATE_TEST_SUITE_P(
    WindowStatePlugin, Restore,
    ::testing::Values(
        RestoreCase{"a_normal_window", kSaved, StateFlags::all,
                    {"decorations false", "position 30,40", "size 1200x800", "fullscreen false", "show", "focus"}},
        RestoreCase{"a_maximized_window_is_placed_where_it_was_before_then_sized_then_maximized",
                    with(kSaved, [](WindowState& s) { s.maximized = true; s.decorated = true; }), StateFlags::all,
                    {"decorations true", "position 5,6", "size 1200x800", "maximize", "fullscreen false", "show",
                     "focus"}},
        RestoreCase{"a_fullscreen_window", with(kSaved, [](WindowState& s) { s.fullscreen = true; }),
                    StateFlags::all,
                    {"decorations false", "position 30,40", "size 1200x800", "fullscreen true", "show", "focus"}},
        RestoreCase{"a_hidden_window_is_not_shown", with(kSaved, [](WindowState& s) { s.visible = false; }),
                    StateFlags::all, {"decorations false", "position 30,40", "size 1200x800", "fullscreen false"}},
        RestoreCase{"off_every_monitor_the_position_is_left_to_the_system",
                    with(kSaved, [](WindowState& s) { s.x = 5000; }), StateFlags::all,
                    {"decorations false", "size 1200x800", "fullscreen false", "show", "focus"}},
        RestoreCase{"only_the_parts_of_the_mask", with(kSaved, [](WindowState& s) { s.maximized = true; }),
                    StateFlags::size | StateFlags::visible, {"size 1200x800", "show", "focus"}},
        RestoreCase{"an_empty_mask_changes_nothing", kSaved, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The window spans x from -100 to 1100. The left corners at -100 fall in the left monitor's
// [-1280, 0) and the right corners at 1100 fall in the right monitor's [0, 1920). The position is
// therefore set once per monitor, giving two identical operations.
TEST_F(WindowStatePlugin, PositionIsSetForEachMonitorHoldingACorner) {
  WindowState straddling = kSaved;
  straddling.x = -100;  // left corners on the left monitor, right corners on the right one
  save_file({{"main", straddling}});
  auto plugin = start();
  auto window = app.add_window("main");
  window->monitors = {{"left", {-1280, 0}, {1280, 1024}, 1.0}, {"right", {0, 0}, {1920, 1080}, 1.0}};
  // The window was never reported ready, so only this command touches it, and only its position
  // part.
  ASSERT_TRUE(call(*plugin, "restore_state", {{"label", "main"}, {"flags", StateFlags::position}}).ok());
  EXPECT_EQ(window->ops, (Ops{"position -100,40", "position -100,40"}));
}

// The monitor (100, 100) 1000 x 800 holds x in [100, 1100) and y in [100, 900).
struct CornerCase {
  const char* name;
  // x and y are the saved top-left corner; the other corners are found by adding width and height.
  std::int32_t x, y;
  std::uint32_t width, height;
  bool maximized;
  // prev_x and prev_y are only used as the target when maximized is true.
  std::int32_t prev_x, prev_y;
  Ops ops;
};
void PrintTo(const CornerCase& c, std::ostream* os) { *os << c.name; }


class MonitorTest : public WindowStatePlugin, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(MonitorTest, PlacesTheWindowOnlyWhenACornerIsOnAMonitor) {
  const CornerCase& c = GetParam();
  // The entry is visible, decorated and not fullscreen, but only the position flag is requested,
  // so at most one position operation can appear.
  save_file({{"main", {c.width, c.height, c.x, c.y, c.prev_x, c.prev_y, c.maximized, true, true, false}}});
  auto plugin = start();
  auto window = app.add_window("main");
  window->monitors = {{"only", {100, 100}, {1000, 800}, 1.0}};
  const auto answer = call(*plugin, "restore_state", {{"label", "main"}, {"flags", StateFlags::position}});
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // Success answers with JSON null, not with the applied state.
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(window->ops, c.ops);
}

// Traces on the monitor's [100,1100) x [100,900). At 1000,800 only the top-left corner is inside.
// At -300,200 with width 500, the right corners sit at x 200. A right edge at exactly 100 counts
// because the left bound is inclusive, while a left edge at 1100 or a top edge at 900 does not. At
// 2147483647 with the largest sizes nothing may wrap onto the monitor. For a maximized entry the
// corners come from x,y, but the window goes to prev.
INSTANTIATE_TEST_SUITE_P(
    WindowStatePlugin, MonitorTest,
    ::testing::Values(
        CornerCase{"all_corners", 200, 200, 300, 300, false, 0, 0, {"position 200,200"}},
        CornerCase{"top_left_only", 1000, 800, 500, 500, false, 0, 0, {"position 1000,800"}},
        CornerCase{"top_right_only", -300, 200, 500, 100, false, 0, 0, {"position -300,200"}},
        CornerCase{"bottom_left_only", 500, -200, 1000, 400, false, 0, 0, {"position 500,-200"}},
        CornerCase{"bottom_right_only", -200, -200, 400, 400, false, 0, 0, {"position -200,-200"}},
        CornerCase{"right_edge_on_the_monitors_left_edge", 0, 200, 100, 100, false, 0, 0, {"position 0,200"}},
        CornerCase{"left_edge_on_the_monitors_right_edge", 1100, 200, 100, 100, false, 0, 0, {}},
        CornerCase{"top_edge_on_the_monitors_bottom_edge", 200, 900, 100, 100, false, 0, 0, {}},
        CornerCase{"covering_the_monitor_with_no_corner_on_it", 0, 0, 2000, 2000, false, 0, 0, {}},
        CornerCase{"far_beyond_the_32_bit_range", 2147483647, 2147483647, 4294967295u, 4294967295u, false, 0, 0,
                   {}},
        CornerCase{"maximized_goes_to_the_previous_position", 200, 200, 300, 300, true, 9000, 9000,
                   {"position 9000,9000"}},
        CornerCase{"maximized_is_tested_on_x_and_y_not_the_previous_position", 9000, 9000, 300, 300, true, 200,
                   200, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A default-constructed entry is treated as no entry at all. The window is only shown and focused,
// and the entry is replaced by what the window reports at opening. That read happens before show,
// so visible is false and decorated true.
TEST_F(WindowStatePlugin, TheDefaultEntryIsReplacedByTheCurrentState) {
  save_file({{"main", WindowState{}}});
  auto plugin = start();
  auto window = open(*plugin);
  window->inner = {1, 1};  // later changes do not reach the table without tracking
  EXPECT_EQ(window->ops, (Ops{"show", "focus"}));
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", {800, 600, 100, 50, 0, 0, false, false, true, false}}}));
}

// When set_inner_size fails, the restore stops there, but the decoration and position steps before
// it stay applied. The same error text comes back through the command. The table keeps kSaved
// rather than any partly restored state.
TEST_F(WindowStatePlugin, AFailingOperationEndsTheRestore) {
  save_file({{"main", kSaved}});
  auto plugin = start();
  auto window = app.add_window("main");
  window->failing = {"set_inner_size"};
  plugin->on_window_ready(app, window);
  EXPECT_EQ(window->ops, (Ops{"decorations false", "position 30,40"}));

  const auto answer = call(*plugin, "restore_state", {{"label", "main"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "set_inner_size failed");
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", kSaved}}));
}

// A read failing at first opening means the window is neither shown nor focused. An entry for the
// label still exists, holding only defaults.
TEST_F(WindowStatePlugin, AFailingReadAtFirstOpeningLeavesTheDefaultEntry) {
  auto plugin = start();
  auto window = app.add_window("main");
  window->failing = {"is_visible"};
  plugin->on_window_ready(app, window);
  EXPECT_EQ(window->ops, Ops{});
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", WindowState{}}}));
}

// ---- tracking ----

struct TrackCase {
  const char* name;
  std::uint32_t mask;
  // The names of fake window operations that fail when called.
  std::set<std::string> failing;
  // What the fake reports when the hook asks whether the window is minimized or maximized.
  bool minimized, maximized;
  WindowEvent event;
  WindowState expected;
};
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }


class Tracking : public WindowStatePlugin, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(Tracking, RecordsMovesAndResizesByTheRules) {
  const TrackCase& c = GetParam();
  save_file({{"main", kSaved}});
  auto plugin = start(WindowStateBuilder().mask(c.mask));
  // These are set after open so the restore itself runs on a normal window; only the single event
  // sees them.
  auto window = open(*plugin);
  window->failing = c.failing;
  window->minimized = c.minimized;
  window->maximized = c.maximized;
  plugin->on_window_event(app, window, c.event);
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", c.expected}}));
}

// A move stores the new x,y and shifts the old ones (30,40) into prev. It does so even while
// maximized, though the maximized flag is not set by it. A move or resize is dropped while
// minimized, or when its part is outside the mask. A state that cannot be read counts as false. A
// resize changes only width and height and is dropped while maximized. Focus changes nothing.
INSTANTIATE_TEST_SUITE_P(
    WindowStatePlugin, Tracking,
    ::testing::Values(
        TrackCase{"a_move", StateFlags::all, {}, false, false, moved(300, -4),
                  {1200, 800, 300, -4, 30, 40, false, true, false, false}},
        TrackCase{"a_move_while_maximized", StateFlags::all, {}, false, true, moved(0, 0),
                  {1200, 800, 0, 0, 30, 40, false, true, false, false}},
        TrackCase{"a_move_while_minimized", StateFlags::all, {}, true, false, moved(300, 400), kSaved},
        TrackCase{"a_move_when_minimized_cannot_be_read", StateFlags::all, {"is_minimized"}, true, false,
                  moved(300, 400), {1200, 800, 300, 400, 30, 40, false, true, false, false}},
        TrackCase{"a_move_outside_the_mask", StateFlags::all & ~StateFlags::position, {}, false, false,
                  moved(300, 400), kSaved},
        TrackCase{"a_resize", StateFlags::all, {}, false, false, resized(1024, 768),
                  {1024, 768, 30, 40, 5, 6, false, true, false, false}},
        TrackCase{"a_resize_while_maximized", StateFlags::all, {}, false, true, resized(1920, 1080), kSaved},
        TrackCase{"a_resize_while_minimized", StateFlags::all, {}, true, false, resized(1, 1), kSaved},
        TrackCase{"a_resize_when_neither_state_can_be_read", StateFlags::all, {"is_minimized", "is_maximized"},
                  true, true, resized(1024, 768), {1024, 768, 30, 40, 5, 6, false, true, false, false}},
        TrackCase{"a_resize_outside_the_mask", StateFlags::all & ~StateFlags::size, {}, false, false,
                  resized(1024, 768), kSaved},
        TrackCase{"a_focus_change", StateFlags::all, {}, false, false,
                  WindowEvent{WindowEvent::Kind::Focused, {}, {}, true}, kSaved}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStatePlugin, MovesAndResizesDuringARestoreAreNotRecorded) {
  save_file({{"main", kSaved}});
  auto plugin = start();
  auto window = open(*plugin);
  // The window reports its moves and resizes at once, while the restore still holds its guard.
  window->after_change = [&](const std::string& op) {
    // These nested reports come while the restore is still running, and their 7,7 values must not
    // reach the table.
    if (op.starts_with("position")) plugin->on_window_event(app, window, moved(7, 7));
    if (op.starts_with("size")) plugin->on_window_event(app, window, resized(7, 7));
  };
  plugin->on_window_event(app, window, moved(60, 40));  // recorded: no restore runs
  // The command restores from the in-memory table, so it places the window at the tracked 60,40,
  // not the file's 30,40.
  ASSERT_TRUE(call(*plugin, "restore_state", {{"label", "main"}}).ok());
  EXPECT_EQ(window->ops, (Ops{"decorations false", "position 30,40", "size 1200x800", "fullscreen false", "show",
                              "focus", "decorations false", "position 60,40", "size 1200x800", "fullscreen false",
                              "show", "focus"}));
  // The hook captures the plugin and window by reference, so it is cleared before anything else
  // drives the window.
  window->after_change = nullptr;
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", {1200, 800, 60, 40, 30, 40, false, true, false, false}}}));
}

TEST_F(WindowStatePlugin, ReportsOfTheRestoresOwnMovesAreNotRecordedWhenTheyArriveLate) {
  // Left maximized at 0,0 on a later run, after the user had put it at 150,120.
  const WindowState left{1000, 700, 0, 0, 150, 120, true, true, false, false};
  save_file({{"main", left}});
  auto plugin = start();
  auto window = open(*plugin);
  ASSERT_EQ(window->ops, (Ops{"decorations false", "position 150,120", "size 1000x700", "maximize",
                              "fullscreen false", "show", "focus"}));
  // The window system reports all of it only now, in its own order, the guard long released.
  for (const WindowEvent& late : {moved(0, 0), resized(1000, 700), moved(150, 120), moved(0, 0)}) {
    plugin->on_window_event(app, window, late);
  }
  // None of the late reports is recorded, and the table still holds exactly what was read from the
  // file.
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", left}}));

  // The first report the restore did not cause is the user's, and so is everything after it.
  auto again = start();
  window = open(*again);
  window->maximized = false;
  // moved(300,200) matches nothing the restore did, so it is recorded: x,y becomes 300,200 and
  // prev becomes 0,0. The following moved(150,120) then counts as the user's too: x,y becomes
  // 150,120 and prev 300,200. The maximized field stays true from the file.
  for (const WindowEvent& user : {moved(300, 200), moved(150, 120)}) again->on_window_event(app, window, user);
  EXPECT_EQ(table_after_exit(*again),
            (WindowStateTable{{"main", {1000, 700, 150, 120, 300, 200, true, true, false, false}}}));
}

// ---- refresh at the close request ----

struct CloseCase {
  const char* name;
  std::uint32_t mask;
  std::set<std::string> failing;
  bool minimized, maximized;
  // The inner size the fake reports at the close request; a zero in either dimension must not be
  // stored.
  PhysicalSize inner;
  WindowState expected;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }


class CloseRequest : public WindowStatePlugin, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseRequest, RefreshesTheEntry) {
  const CloseCase& c = GetParam();
  save_file({{"main", kSaved}});
  auto plugin = start(WindowStateBuilder().mask(c.mask));
  auto window = open(*plugin);
  window->failing = c.failing;
  window->minimized = c.minimized;
  window->maximized = c.maximized;
  // Every part the fake reports differs from kSaved: size, position -70,80, decorated, fullscreen
  // and hidden. The expected entry therefore shows exactly which parts the close request read.
  window->inner = c.inner;
  window->outer = {-70, 80};
  window->decorated = true;
  window->fullscreen = true;
  window->visible = false;
  plugin->on_window_event(app, window, close_requested());
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", c.expected}}));
}

// A normal window takes every part but prev_x and prev_y. When maximized, the size and position
// stay but the flag is recorded. When minimized, the size and position stay. A zero width or
// height keeps the old size but still takes the position. With is_visible failing, size, position
// and visible keep kSaved while decorated and fullscreen are read. With only decorations in the
// mask, the failing state reads do not matter.
INSTANTIATE_TEST_SUITE_P(
    WindowStatePlugin, CloseRequest,
    ::testing::Values(
        CloseCase{"a_normal_window", StateFlags::all, {}, false, false, {1000, 700},
                  {1000, 700, -70, 80, 5, 6, false, false, true, true}},
        CloseCase{"a_maximized_window_keeps_its_size_and_position", StateFlags::all, {}, false, true, {1920, 1080},
                  {1200, 800, 30, 40, 5, 6, true, false, true, true}},
        CloseCase{"a_minimized_window_keeps_its_size_and_position", StateFlags::all, {}, true, false, {1000, 700},
                  {1200, 800, 30, 40, 5, 6, false, false, true, true}},
        CloseCase{"a_zero_width_is_never_stored", StateFlags::all, {}, false, false, {0, 700},
                  {1200, 800, -70, 80, 5, 6, false, false, true, true}},
        CloseCase{"a_zero_height_is_never_stored", StateFlags::all, {}, false, false, {1000, 0},
                  {1200, 800, -70, 80, 5, 6, false, false, true, true}},
        CloseCase{"a_failing_read_keeps_what_came_before_it", StateFlags::all, {"is_visible"}, false, false,
                  {1000, 700}, {1200, 800, 30, 40, 5, 6, false, true, true, true}},
        CloseCase{"only_the_parts_of_the_mask", StateFlags::decorations, {"is_maximized", "is_minimized"}, false,
                  false, {1000, 700}, {1200, 800, 30, 40, 5, 6, false, true, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the file across runs ----

TEST_F(WindowStatePlugin, LabelsWithoutAWindowStayAndUnknownKeysGo) {
  // The "zoom" key is not a state field. The "settings" entry is given as an array of its ten
  // values in field order, and no window carries its label.
  ws_test::write_text(file(),
                      R"({"main": {"width": 1200, "height": 800, "x": 30, "y": 40, "prev_x": 5, "prev_y": 6, )"
                      R"("zoom": 2, "maximized": false, "visible": true, "decorated": false, "fullscreen": false},)"
                      R"( "settings": [1, 2, 3, 4, 5, 6, true, false, true, false]})");
  auto plugin = start();
  auto window = open(*plugin);
  // Only main's position changes, so the written file shows settings passed through unchanged, now
  // written as an object, and zoom gone.
  window->outer = {31, 41};
  plugin->on_window_event(app, window, close_requested());
  app.remove_window("main");
  plugin->on_run_event(app, RunEvent::Exit);
  EXPECT_EQ(ws_test::read_text(file()),
            format_window_state({{"main", {1200, 800, 31, 41, 5, 6, false, true, false, false}},
                                 {"settings", {1, 2, 3, 4, 5, 6, true, false, true, false}}}));
}

TEST_F(WindowStatePlugin, AnUnreadableFileIsIgnoredAndOverwrittenAtExit) {
  // The trailing "x" makes the file unparsable, so the plugin starts as on a first run and ignores
  // the saved entry.
  ws_test::write_text(file(), format_window_state({{"main", kSaved}}) + "\nx");
  auto plugin = start();
  auto window = open(*plugin);
  EXPECT_EQ(window->ops, (Ops{"show", "focus"}));
  // The file is replaced by the state read at opening, before show, hence visible false.
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", {800, 600, 100, 50, 0, 0, false, false, true, false}}}));
}

TEST_F(WindowStatePlugin, AnEmptyTableIsWrittenAsAnEmptyObject) {
  // With the only window excluded, the table stays empty, but the exit still writes a file.
  auto plugin = start(WindowStateBuilder().exclude_from_tracking({"main"}));
  open(*plugin);
  plugin->on_run_event(app, RunEvent::Exit);
  EXPECT_EQ(ws_test::read_text(file()), "{}");
}

TEST_F(WindowStatePlugin, WithoutAConfigurationFolderNothingIsReadOrWritten) {
  // Without a folder, the window still opens as on a first run. The exit writes nothing, and the
  // command names the missing folder instead.
  app.config_dir.reset();
  auto plugin = start();
  auto window = open(*plugin);
  EXPECT_EQ(window->ops, (Ops{"show", "focus"}));
  plugin->on_run_event(app, RunEvent::Exit);
  const auto answer = call(*plugin, "save_window_state", Json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "no home folder");
  // Nothing at all, not even the config folder, appears under the temporary path.
  EXPECT_TRUE(ws_test::folder_entries(tmp.path()).empty());
}

// ---- the builder's settings ----

TEST_F(WindowStatePlugin, ExcludedOrFilteredLabelsAreNeitherRestoredNorTracked) {
  // The filter keeps labels for which it returns true, so both builders leave "main" out.
  const WindowStateBuilder builders[] = {
      WindowStateBuilder().exclude_from_tracking({"other", "main"}),
      WindowStateBuilder().filter([](std::string_view label) { return label != "main"; }),
  };
  // Each round rewrites the file and starts a fresh plugin on the same fake app; table_after_exit
  // clears the open windows between rounds.
  for (const auto& builder : builders) {
    save_file({{"main", kSaved}});
    auto plugin = start(builder);
    auto window = open(*plugin);
    // Neither the move nor the close request may change the entry, and nothing may be done to the
    // window.
    plugin->on_window_event(app, window, moved(1, 1));
    plugin->on_window_event(app, window, close_requested());
    EXPECT_EQ(window->ops, Ops{});
    EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", kSaved}}));
  }
}

TEST_F(WindowStatePlugin, ALabelSkippedAtOpeningIsTrackedButNotRestored) {
  save_file({{"main", kSaved}});
  // Skipping the restore at opening also skips show and focus, yet the label is tracked from the
  // saved entry on.
  auto plugin = start(WindowStateBuilder().skip_restore_at_open({"main"}));
  auto window = open(*plugin);
  EXPECT_EQ(window->ops, Ops{});
  plugin->on_window_event(app, window, resized(640, 480));
  WindowState expected = kSaved;
  expected.width = 640;
  expected.height = 480;
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"main", expected}}));
}

TEST_F(WindowStatePlugin, ALabelMappingAndFileNameChooseWhereTheStateLives) {
  ws_test::write_text(folder() / "windows.json", format_window_state({{"primary", kSaved}}));
  // The mapping stores window "main" under the key "primary". Other labels keep their own names.
  auto plugin = start(WindowStateBuilder().file_name("windows.json").label_mapping([](std::string_view label) {
    return label == "main" ? std::string("primary") : std::string(label);
  }));
  auto window = open(*plugin);
  // The operation at index 1 is the position step after decorations, which shows primary's entry
  // was applied.
  EXPECT_EQ(window->ops.at(1), "position 30,40");
  plugin->on_window_event(app, window, resized(640, 480));
  EXPECT_EQ(*call(*plugin, "filename", Json::object()), Json("windows.json"));
  app.open_windows.clear();
  plugin->on_run_event(app, RunEvent::Exit);
  WindowState expected = kSaved;
  expected.width = 640;
  expected.height = 480;
  EXPECT_EQ(read_window_state_file(folder() / "windows.json"), (WindowStateTable{{"primary", expected}}));
  // The default file name is never created once another name is set.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// ---- commands ----

TEST_F(WindowStatePlugin, CommandsRunWhereTheyMayWait) {
  auto plugin = start();
  EXPECT_EQ(plugin->name(), "window-state");
  ASSERT_NE(plugin->command("filename"), nullptr);
  // filename answers at once. The other two commands run as tasks because they act on windows and,
  // for saving, on the file.
  EXPECT_EQ(plugin->command("filename")->mode, Command::Mode::Immediate);
  EXPECT_EQ(plugin->command("restore_state")->mode, Command::Mode::Task);
  EXPECT_EQ(plugin->command("save_window_state")->mode, Command::Mode::Task);
  EXPECT_EQ(*call(*plugin, "filename", Json::object()), Json(".window-state.json"));
}

struct CommandError {
  const char* name;
  const char* command;
  Json args;
  std::string error;
};
void PrintTo(const CommandError& c, std::ostream* os) { *os << c.name; }


class CommandErrors : public WindowStatePlugin, public ::testing::WithParamInterface<CommandError> {};

// A rejected command must not have written the file.
TEST_P(CommandErrors, AnswerWithTheirText) {
  const CommandError& c = GetParam();
  auto plugin = start();
  app.add_window("main");
  const auto answer = call(*plugin, c.command, c.args);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, c.error);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// Any bit outside the known flags rejects the whole value, even when known bits are set too, as
// 4294967295 shows. The flags are checked before the label is looked up, so an unknown label with
// bad flags reports the flags.
INSTANTIATE_TEST_SUITE_P(
    WindowStatePlugin, CommandErrors,
    ::testing::Values(
        CommandError{"restore_flags_64", "restore_state", {{"label", "main"}, {"flags", 64}},
                     "Invalid state flags bits: 64"},
        CommandError{"restore_largest_flags", "restore_state", {{"label", "main"}, {"flags", 4294967295u}},
                     "Invalid state flags bits: 4294967295"},
        CommandError{"restore_unknown_label", "restore_state", {{"label", "nope"}},
                     "Couldn't find window with label: nope"},
        CommandError{"restore_flags_tested_before_the_label", "restore_state", {{"label", "nope"}, {"flags", 64}},
                     "Invalid state flags bits: 64"},
        CommandError{"save_flags_64", "save_window_state", {{"flags", 64}}, "Invalid state flags bits: 64"}),
    [](const auto& info) { return std::string(info.param.name); });

// Restoring through the command does not start tracking. The resize afterwards is dropped and the
// entry stays kSaved.
TEST_F(WindowStatePlugin, RestoreStateAppliesWithoutStartingTracking) {
  save_file({{"settings", kSaved}});
  auto plugin = start();
  auto window = app.add_window("settings");  // open, but never reported ready
  const auto answer = call(*plugin, "restore_state", {{"label", "settings"}, {"flags", StateFlags::size}});
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(window->ops, Ops{"size 1200x800"});
  plugin->on_window_event(app, window, resized(10, 10));
  EXPECT_EQ(table_after_exit(*plugin), (WindowStateTable{{"settings", kSaved}}));
}

// The entry was recorded at opening as 800x600 at 100,50 and hidden. With only the size flag, the
// new inner size is taken but the 9,9 position and fullscreen are not. The file is written at
// once, so saved() reads it without an exit.
TEST_F(WindowStatePlugin, SaveWindowStateRefreshesOpenWindowsWithTheFlags) {
  auto plugin = start();
  auto window = open(*plugin);
  window->inner = {640, 480};
  window->outer = {9, 9};
  window->fullscreen = true;
  const auto answer = call(*plugin, "save_window_state", {{"flags", StateFlags::size}});
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(saved(), (WindowStateTable{{"main", {640, 480, 100, 50, 0, 0, false, false, true, false}}}));
}

TEST_F(WindowStatePlugin, SaveWindowStateReportsAFolderThatCannotBeMade) {
  // A plain file at the parent path makes the plugin's folder impossible to create.
  ws_test::write_text(tmp.path() / "config", "a file where the folder should be");
  auto plugin = start();
  open(*plugin);
  const auto answer = call(*plugin, "save_window_state", Json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().message.starts_with("Failed to create folder ")) << answer.error().message;
}

// ---- commands and the UI thread ----

// The two commands run on a task-runtime worker while the UI thread goes on handling the
// window's events, and the backend forwards each window operation to the UI thread. Just before
// the command's first window operation, the UI thread is handed a window event whose hook takes
// the table's lock: a command that held that lock while waiting for the UI thread would wait for
// ever.
struct HopCase {
  const char* name;
  const char* command;
  Json args;
  WindowEvent event;
};
void PrintTo(const HopCase& c, std::ostream* os) { *os << c.name; }

class CommandsOnAWorker : public WindowStatePlugin, public ::testing::WithParamInterface<HopCase> {};

TEST_P(CommandsOnAWorker, NeverWaitForTheUiThreadWhileHoldingTheTable) {
  const HopCase& c = GetParam();
  // The fake app hands UI-thread work to this queue instead of running it inline.
  ws_test::QueuedUiThread ui;
  app.ui_thread = &ui;
  save_file({{"main", kSaved}});
  auto plugin = start();
  auto window = app.add_window("main");
  // The ready hook runs on the UI thread, as the window system would call it.
  ui.run_sync([&] { plugin->on_window_ready(app, window); });
  // From here on, each window operation made by the worker is forwarded to the queued UI thread.
  window->forward_to = &ui;
  std::atomic<bool> sent{false};
  // The exchange posts the event exactly once, however many operations are forwarded or from which
  // thread.
  window->before_forward = [&] {
    if (!sent.exchange(true)) ui.post([&] { plugin->on_window_event(app, window, c.event); });
  };

  std::promise<Result<Json>> answered;
  std::future<Result<Json>> answer = answered.get_future();
  std::thread worker([&] { answered.set_value(call(*plugin, c.command, c.args)); });
  // A deadlocked worker could not be joined, so the process is ended instead of hanging the whole
  // run.
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Both threads wait on each other: nothing can be cleaned up, so end here.
    std::fprintf(stderr, "%s deadlocked between the worker and the UI thread\n", c.command);
    std::abort();
  }
  worker.join();
  const Result<Json> result = answer.get();
  ui.run_sync([] {});  // the event handed to the UI thread has been handled
  window->forward_to = nullptr;
  // sent proves the command reached a window operation, so the case did exercise the crossing.
  ASSERT_TRUE(sent);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, Json(nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    WindowStatePlugin, CommandsOnAWorker,
    ::testing::Values(HopCase{"restore_while_the_window_is_closed", "restore_state", {{"label", "main"}},
                              close_requested()},
                      HopCase{"save_while_the_window_moves", "save_window_state", Json::object(), moved(300, -4)},
                      HopCase{"save_while_the_window_is_resized", "save_window_state", Json::object(),
                              resized(1024, 768)},
                      HopCase{"save_while_the_window_is_closed", "save_window_state", Json::object(),
                              close_requested()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
