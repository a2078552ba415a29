// Files dropped on a window: readable through read_file, never writable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fake_app.hpp"
#include "platform/plugins/fs.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using platform::DragEvent;
using platform::Json;
using platform::plugins::FsPlugin;
using platform::testing::read_text;
using platform::testing::TempDir;
using platform::testing::write_text;

namespace {

class PluginFsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root.str().empty());
    write_text(root / "photos/a.jpg", "picture a");
    write_text(root / "photos/deeper/b.jpg", "picture b");
    write_text(root / "photos/c.jpg", "picture c");
    write_text(root / "album/d.jpg", "picture d");
    write_text(root / "album/sub/e.jpg", "picture e");
    write_text(root / "album-private/f.jpg", "secret f");
    write_text(root / "secret.txt", "secret");
    // The user drops one file of "photos" and the whole folder "album".
    drop({root / "photos/a.jpg", root / "album"});
  }

  void drop(std::vector<std::string> paths) {
    DragEvent event;
    event.kind = DragEvent::Kind::Drop;
    event.paths = std::move(paths);
    auto window = app.add_window("main");
    plugin.on_drag_event(app, window, event);
  }

  platform::Result<Json> read(const std::string& path) {
    return platform::testing::run(plugin, "read_file", {{"path", path}});
  }

  static std::string text_of(const Json& answer) {
    if (!answer.is_binary()) return "(not bytes: " + answer.dump() + ")";
    const auto& bytes = answer.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir root;
  platform::testing::FakeApp app;
  FsPlugin plugin;
};

TEST_F(PluginFsRead, DroppedFilesAndEverythingBelowADroppedFolderAreReadAsBytes) {
  struct Case {
    std::string relative;
    std::string expected;  // the content, or the whole error text with "@" for the root
  };
  const Case cases[] = {
      {"/photos/a.jpg", "picture a"},
      {"//photos/./a.jpg", "picture a"},
      {"/album/d.jpg", "picture d"},
      {"/album/sub/e.jpg", "picture e"},
      {"/album/sub/../d.jpg", "picture d"},
      // A sibling of a dropped file, and everything else outside, is refused.
      {"/photos/c.jpg", "forbidden path: @/photos/c.jpg"},
      {"/photos/deeper/b.jpg", "forbidden path: @/photos/deeper/b.jpg"},
      {"/photos", "forbidden path: @/photos"},
      {"/photos/a.jpg/../c.jpg", "forbidden path: @/photos/a.jpg/../c.jpg"},
      {"/album/../secret.txt", "forbidden path: @/album/../secret.txt"},
      {"/album-private/f.jpg", "forbidden path: @/album-private/f.jpg"},
      {"/secret.txt", "forbidden path: @/secret.txt"},
      // Inside the scope, what is not a readable file is the system's error.
      {"/album/missing.jpg", "failed to read file at path: @/album/missing.jpg: No such file or directory (os error 2)"},
      {"/album/sub", "failed to read file at path: @/album/sub: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    const std::string path = root.str() + c.relative;
    auto answer = read(path);
    std::string expected = c.expected;
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, root.str());
    if (answer.ok()) {
      EXPECT_EQ(text_of(*answer), expected) << c.relative;
    } else {
      EXPECT_EQ(answer.error().message, expected) << c.relative;
    }
  }
  EXPECT_EQ(read("relative/a.jpg").error().message, "forbidden path: relative/a.jpg");
  EXPECT_EQ(platform::testing::run(plugin, "read_file", Json::object()).error().message,
            "command read_file: the argument path must be a text");
}

TEST_F(PluginFsRead, ALinkSwappedInThatLeadsOutOfTheScopeReadsNothing) {
  // A link inside the dropped folder to a file inside it reads that file.
  fs::create_symlink(root / "album/d.jpg", root / "album/link-inside.jpg");
  EXPECT_EQ(text_of(*read(root / "album/link-inside.jpg")), "picture d");

  // The dropped file, or a file of the dropped folder, replaced by a link to something outside.
  fs::remove(root / "photos/a.jpg");
  fs::create_symlink(root / "secret.txt", root / "photos/a.jpg");
  fs::remove(root / "album/d.jpg");
  fs::create_symlink(root / "secret.txt", root / "album/d.jpg");
  // A folder of the dropped one replaced by a link to a folder outside.
  fs::remove_all(root / "album/sub");
  fs::create_directory_symlink(root / "album-private", root / "album/sub");
  for (const std::string& path : {root / "photos/a.jpg", root / "album/d.jpg", root / "album/sub/f.jpg",
                                  root / "album/link-inside.jpg"}) {
    auto answer = read(path);
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error().message, "forbidden path: " + path);
  }
}

TEST_F(PluginFsRead, AFifoOrADeviceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((root / "album/pipe.jpg").c_str(), 0600), 0);
  // Nobody writes to the FIFO: a read that opened it for reading would wait for ever.
  auto answer = read(root / "album/pipe.jpg");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "failed to read file at path: " + (root / "album/pipe.jpg") + ": not a regular file");

  drop({"/dev/null"});
  auto device = read("/dev/null");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().message, "failed to read file at path: /dev/null: not a regular file");
}

TEST_F(PluginFsRead, DroppedPathsAreNeverWritableAndMissingOnesAdmitNothing) {
  const std::string targets[] = {root / "photos/a.jpg", root / "album/d.jpg", root / "album/new.png",
                                 root / "album/sub/e.jpg"};
  for (const std::string& path : targets) {
    const std::string before = fs::exists(path) ? read_text(path) : "";
    auto answer = platform::testing::run_raw(plugin, "write_file", {'x'}, {{"path", path}});
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error().message, "forbidden path: " + path);
    EXPECT_EQ(fs::exists(path) ? read_text(path) : "", before) << path;
  }
  EXPECT_FALSE(fs::exists(root / "album/new.png"));

  drop({root / "gone.jpg", "relative.jpg", ""});
  write_text(root / "gone.jpg", "made after the drop");
  EXPECT_EQ(read(root / "gone.jpg").error().message, "forbidden path: " + (root / "gone.jpg"));

  // Only a drop admits anything: the drag's other events leave the scope as it was.
  for (DragEvent::Kind kind : {DragEvent::Kind::Enter, DragEvent::Kind::Over, DragEvent::Kind::Leave}) {
    DragEvent event;
    event.kind = kind;
    event.paths = {root / "secret.txt"};
    plugin.on_drag_event(app, app.add_window("main"), event);
  }
  EXPECT_FALSE(read(root / "secret.txt").ok());
}

TEST_F(PluginFsRead, AFolderPickedForWritingIsReadableToo) {
  plugin.scope().allow_directory(root / "photos", false);
  EXPECT_EQ(text_of(*read(root / "photos/c.jpg")), "picture c");
  EXPECT_FALSE(read(root / "photos/deeper/b.jpg").ok());
}

}  // namespace
