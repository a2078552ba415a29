/*
 * Tests the dialog plugin against a fake app whose dialog backend replays preset answers and
 * records what it was asked. The fixture registers the fs plugin beside the dialog plugin, so that
 * open can find the fs scope and widen it. It also adds the "main" window from which run's calls
 * come, which lets tests check that the picker is modal to the caller. Temporary folders give the
 * picker real paths, which are then checked against the scope.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_app.hpp"
#include "platform/plugins/dialog.hpp"
#include "platform/plugins/fs.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using platform::Json;
using platform::plugins::DialogPlugin;
using platform::plugins::FsPlugin;
using platform::testing::FakeApp;
using platform::testing::run;
using platform::testing::TempDir;

namespace {

class PluginDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Guards against a temporary folder that could not be made, since every path below is built on
    // it.
    ASSERT_FALSE(root.str().empty());
    // The "sub" folder lets the tests show that a picked folder is admitted without its
    // subfolders.
    fs::create_directories(root / "Exports/sub");
    fs::create_directories(root / "Second");
    // open looks up "fs" through the app, so without fs_plugin here no folder would become
    // writable.
    app.plugins = {&dialog, &fs_plugin};
    main_window = app.add_window("main");
    ASSERT_TRUE(dialog.setup(app).ok());
  }

  // The arguments of a single-folder export: directory must be true, or open refuses.
  Json export_options() { return {{"options", {{"directory", true}, {"multiple", false}, {"title", "Select Export Folder"}}}}; }

  TempDir root;
  FakeApp app;
  DialogPlugin dialog;
  FsPlugin fs_plugin;
  std::shared_ptr<platform::testing::FakeWindow> main_window;
};

TEST_F(PluginDialog, PickedFolderIsAnsweredAndBecomesWritable) {
  const std::string folder = root / "Exports";
  app.dialogs_backend.folders = std::vector<std::string>{folder};
  // The scope starts empty, so nothing is writable before a folder is picked.
  EXPECT_FALSE(fs_plugin.scope().is_allowed(folder + "/a-ostrel.png"));

  auto answer = run(dialog, "open", export_options());
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, Json(folder));

  ASSERT_TRUE(app.dialogs_backend.picked_with.has_value());
  EXPECT_EQ(app.dialogs_backend.picked_with->title, "Select Export Folder");
  EXPECT_FALSE(app.dialogs_backend.picked_with->multiple);
  // The picker's parent is the window named by the call's label.
  EXPECT_EQ(app.dialogs_backend.picked_parent, main_window.get()) << "modal to the calling window";

  EXPECT_TRUE(fs_plugin.scope().is_allowed(folder));
  EXPECT_TRUE(fs_plugin.scope().is_allowed(folder + "/a-ostrel.png"));
  // The folder is admitted without recursion: only entries directly inside it, not those in a
  // subfolder.
  EXPECT_FALSE(fs_plugin.scope().is_allowed(folder + "/sub/a-ostrel.png"));
  // A sibling folder that was not chosen stays out of the scope.
  EXPECT_FALSE(fs_plugin.scope().is_allowed(root / "Second/a-ostrel.png"));
}

// With multiple set, the answer is the array of every chosen folder, and each of them becomes
// writable.
TEST_F(PluginDialog, SeveralFoldersWhenMultiple) {
  const std::vector<std::string> folders{root / "Exports", root / "Second"};
  app.dialogs_backend.folders = folders;
  Json args = {{"options", {{"directory", true}, {"multiple", true}, {"defaultPath", root.str()}}}};
  auto answer = run(dialog, "open", args);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, Json(folders));
  EXPECT_EQ(app.dialogs_backend.picked_with->default_path, root.str());
  for (const auto& f : folders) EXPECT_TRUE(fs_plugin.scope().is_allowed(f + "/x.png")) << f;
}

// The backend answers two folders although one was asked for. resize(1) keeps only the first, and
// only it is admitted.
TEST_F(PluginDialog, OnlyTheAnsweredFolderIsAddedWhenOneIsAsked) {
  app.dialogs_backend.folders = std::vector<std::string>{root / "Exports", root / "Second"};
  auto answer = run(dialog, "open", export_options());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, Json(root / "Exports"));
  EXPECT_FALSE(fs_plugin.scope().is_allowed(root / "Second/x.png"));
}

// A nullopt from the backend stands for a cancelled picker: the answer is null and the scope is
// left as it was.
TEST_F(PluginDialog, CancelAnswersNullAndAddsNothing) {
  app.dialogs_backend.folders = std::nullopt;
  auto answer = run(dialog, "open", export_options());
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(fs_plugin.scope().is_allowed(root / "Exports/x.png"));
}

TEST_F(PluginDialog, FilePickingAndMalformedOptionsAreRefused) {
  app.dialogs_backend.folders = std::vector<std::string>{root / "Exports"};
  struct Row {
    Json args;
    std::string error;
  };
  const std::string files_only = "command open: only folders can be chosen (options.directory must be true)";
  // Missing options become an empty object, so directory defaults to false. Because directory is
  // checked before the other options are read, "multiple" alone is refused as a file pick. The
  // title type error shows up only once directory is true.
  const Row rows[] = {
      {Json::object(), files_only},
      {{{"options", {{"directory", false}}}}, files_only},
      {{{"options", {{"multiple", true}}}}, files_only},
      {{{"options", "folder"}}, "command open: argument options must be an object"},
      {{{"options", {{"directory", "yes"}}}}, "command open: options.directory must be a boolean"},
      {{{"options", {{"directory", true}, {"title", 3}}}}, "command open: options.title must be a string"},
  };
  for (const Row& row : rows) {
    auto answer = run(dialog, "open", row.args);
    ASSERT_FALSE(answer.ok()) << row.args.dump();
    EXPECT_EQ(answer.error().message, row.error);
  }
  // Every refusal happens before the backend's picker is reached.
  EXPECT_EQ(app.dialogs_backend.picker_calls, 0);
}

// The box's title is the product name from the context, and the answer is null without waiting for
// the user.
TEST_F(PluginDialog, MessageIsShownUnderTheProductNameAndAnswersNullAtOnce) {
  auto answer = run(dialog, "message", {{"message", "Exported 4/4 images."}});
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  ASSERT_EQ(app.dialogs_backend.boxes.size(), 1u);
  EXPECT_EQ(app.dialogs_backend.boxes[0].kind, "message");
  EXPECT_EQ(app.dialogs_backend.boxes[0].title, "Ostrel");
  EXPECT_EQ(app.dialogs_backend.boxes[0].text, "Exported 4/4 images.");
}

// Both commands are tried with both answers, and the recorded kind tells the ask box from the
// confirm box. A missing message gives string_argument's error.
TEST_F(PluginDialog, ConfirmAndAskAnswerTheUsersChoice) {
  for (const char* command : {"confirm", "ask"}) {
    for (bool choice : {true, false}) {
      app.dialogs_backend.answer = choice;
      auto answer = run(dialog, command, {{"message", "Are you sure you want to clear all images?"}});
      ASSERT_TRUE(answer.ok());
      EXPECT_EQ(*answer, Json(choice)) << command;
      EXPECT_EQ(app.dialogs_backend.boxes.back().kind, command);
      EXPECT_EQ(app.dialogs_backend.boxes.back().title, "Ostrel");
      EXPECT_EQ(app.dialogs_backend.boxes.back().text, "Are you sure you want to clear all images?");
    }
  }
  auto missing = run(dialog, "confirm", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "command confirm: argument message must be a string");
}

TEST_F(PluginDialog, CommandsAndScript) {
  // What waits for the user runs on a thread of its own; the message box returns at once.
  using Mode = platform::Command::Mode;
  // Commands that wait for the user run in Dialog mode. The message box runs as a Task because it
  // answers at once.
  const std::pair<const char*, Mode> modes[] = {
      {"open", Mode::Dialog}, {"message", Mode::Task}, {"confirm", Mode::Dialog}, {"ask", Mode::Dialog}};
  for (const auto& [name, mode] : modes) {
    ASSERT_NE(dialog.command(name), nullptr) << name;
    EXPECT_EQ(dialog.command(name)->mode, mode) << name;
  }
  // Only open, message, confirm and ask are registered, so "save" is not found.
  EXPECT_EQ(dialog.command("save"), nullptr);
  const std::string script = dialog.init_script();
  EXPECT_NE(script.find("window.alert = function alert"), std::string::npos);
  EXPECT_NE(script.find("window.confirm = function confirm"), std::string::npos);
  EXPECT_NE(script.find("'plugin:dialog|message'"), std::string::npos);
  EXPECT_NE(script.find("'plugin:dialog|confirm'"), std::string::npos);
}

}  // namespace
