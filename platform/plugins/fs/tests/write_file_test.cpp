/*
 * Exercises the fs plugin's write_file command the way a page calls it: the bytes go as the raw
 * request body, the path as a percent-encoded header and the options as JSON text. Each test then
 * checks the written file, its permission bits, the folder's listing and the exact error text. The
 * fixture admits only the folder picked, and not recursively, so picked/sub and everything beside
 * picked stay outside the scope. Writes go through a hidden temporary file named after the target,
 * and that file then takes the target's place. For this reason the listings are checked for
 * leftovers, and a link standing in the target's place is replaced, not followed. Failures halfway
 * through are forced with a small private tmpfs or a file size limit. The last test pins down the
 * plugin's command list.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fake_app.hpp"
#include "platform/plugins/fs.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using platform::Json;
using platform::plugins::FsPlugin;
using platform::testing::entries;
using platform::testing::read_text;
using platform::testing::TempDir;
using platform::testing::write_text;

namespace {

// What the page's encodeURIComponent makes of a path.
std::string encode_component(const std::string& text) {
  // Each byte that is not a letter, a digit or one of -_.!~*'() becomes "%" and two uppercase hex
  // digits, high nibble first. "/" (0x2F) becomes "%2F", so a whole absolute path travels as one
  // header value.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Copies the text byte for byte, to be used as the raw request body.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

class PluginFsWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root.str().empty());
    folder = root / "picked";
    fs::create_directories(folder + "/sub");
    fs::create_directories(root / "other");
    // The scope is not recursive: picked and its direct entries are admitted, so picked/sub/x.png
    // is refused in the tests below.
    plugin.scope().allow_directory(folder, false);
  }

  // Sends bytes as the page does: raw body, encoded path, options as the text of JSON.stringify.
  platform::Result<Json> write(const std::string& path, const std::string& body,
                               const std::string& options = "undefined") {
    // The default "undefined" is the text JSON.stringify gives for no options. The options test
    // shows that it counts as no options, as "null" and non-JSON text do.
    return platform::testing::run_raw(plugin, "write_file", bytes(body),
                                      {{"path", encode_component(path)}, {"options", options}});
  }

  TempDir root;
  std::string folder;
  FsPlugin plugin;
};

TEST_F(PluginFsWrite, CreatesANewFileHonouringTheUmask) {
  struct Row {
    mode_t umask;
    mode_t expected;
  };
  // The expected bits are 0666 with the umask's bits cleared, for example 0666 & ~022 = 0644.
  for (Row row : {Row{022, 0644}, Row{027, 0640}, Row{077, 0600}}) {
    const std::string target = folder + "/new-" + std::to_string(row.umask) + ".png";
    // The umask belongs to the whole process, so it is set only around the call and restored
    // before any assertion can return early.
    mode_t previous = ::umask(row.umask);
    auto result = write(target, "\x89PNG bytes");
    ::umask(previous);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->is_null());
    EXPECT_EQ(read_text(target), "\x89PNG bytes");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.expected) << std::oct << row.umask;
  }
  // std::to_string prints the mode_t value in decimal, so the umasks 022, 027 and 077 name the
  // files new-18, new-23 and new-63. Any other entry, such as a .tmp file, fails the test.
  EXPECT_EQ(entries(folder), (std::set<std::string>{"sub", "new-18.png", "new-23.png", "new-63.png"}))
      << "no temporary file is left behind";
}

TEST_F(PluginFsWrite, ReplacesTheWholeContentOfAnExistingFileAndKeepsItsPermissions) {
  const std::string target = folder + "/photo-ostrel.png";
  write_text(target, "an older and much longer content");
  // The file's bits are set to 0600 here, so the replaced file must carry them over rather than
  // get new bits from the umask.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

  auto result = write(target, "new");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(folder), (std::set<std::string>{"sub", "photo-ostrel.png"}));
}

TEST_F(PluginFsWrite, EmptyBodyWritesAnEmptyFile) {
  const std::string target = folder + "/empty.png";
  write_text(target, "old");
  ASSERT_TRUE(write(target, "").ok());
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(PluginFsWrite, RefusesPathsOutsideTheScopeWithTheExactText) {
  // Each of these paths leaves the folder, goes one level too deep, or is relative.
  // picked-evil.png begins with the folder's name.
  const std::string outside[] = {
      folder + "/sub/x.png",
      root / "other/x.png",
      folder + "/../other/x.png",
      root / "picked-evil.png",
      "/etc/ostrel-test.png",
      "x.png",
  };
  for (const std::string& path : outside) {
    auto result = write(path, "bytes");
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().message, "forbidden path: " + path);
  }
  EXPECT_EQ(entries(root / "other"), std::set<std::string>{});
  EXPECT_EQ(entries(folder + "/sub"), std::set<std::string>{});
}

TEST_F(PluginFsWrite, EncodedSeparatorsAreDecodedOnceAndThenJudged) {
  // "picked%2F..%2Fother%2Fx.png": the separators arrive encoded and must not climb out.
  const std::string header = encode_component(folder) + "%2F..%2Fother%2Fx.png";
  auto climbed = platform::testing::run_raw(plugin, "write_file", bytes("b"), {{"path", header}});
  ASSERT_FALSE(climbed.ok());
  EXPECT_EQ(climbed.error().message, "forbidden path: " + folder + "/../other/x.png");

  auto into_sub = platform::testing::run_raw(plugin, "write_file", bytes("b"),
                                             {{"path", encode_component(folder) + "%2Fsub%2Fx.png"}});
  ASSERT_FALSE(into_sub.ok());
  EXPECT_EQ(into_sub.error().message, "forbidden path: " + folder + "/sub/x.png");

  // Encoded twice, the escape survives as part of a name directly in the folder.
  auto twice = platform::testing::run_raw(plugin, "write_file", bytes("b"),
                                          {{"path", encode_component(folder + "/a%2F..%2Fx.png")}});
  // Encoding a second time turns "%" into "%25", so a single decoding leaves the literal text
  // "%2F" inside one file name directly in the folder.
  ASSERT_TRUE(twice.ok()) << twice.error().message;
  EXPECT_TRUE(fs::exists(folder + "/a%2F..%2Fx.png"));
  EXPECT_EQ(entries(root / "other"), std::set<std::string>{});
}

TEST_F(PluginFsWrite, PathIsWrittenWhereTheScopeJudgedIt) {
  // "link/.." would lead the kernel into the link's target; the normalised path stays here.
  fs::create_directories(root / "outside/dir");
  // The kernel would resolve link/.. inside outside/dir and so reach outside. The file must land
  // at the normalised folder/x.png instead.
  fs::create_directory_symlink(root / "outside/dir", folder + "/link");
  ASSERT_TRUE(write(folder + "/link/../x.png", "here").ok());
  EXPECT_EQ(read_text(folder + "/x.png"), "here");
  EXPECT_FALSE(fs::exists(root / "outside/x.png"));
}

TEST_F(PluginFsWrite, LinkInThePlaceOfTheFileIsReplacedNotFollowed) {
  fs::create_directories(root / "outside");
  write_text(root / "outside/secret.png", "secret");
  // The symlink stands where the target goes. Writing through it would overwrite
  // outside/secret.png.
  fs::create_symlink(root / "outside/secret.png", folder + "/a-ostrel.png");
  ASSERT_TRUE(write(folder + "/a-ostrel.png", "framed").ok());
  EXPECT_EQ(read_text(root / "outside/secret.png"), "secret");
  EXPECT_FALSE(fs::is_symlink(folder + "/a-ostrel.png"));
  EXPECT_EQ(read_text(folder + "/a-ostrel.png"), "framed");
}

TEST_F(PluginFsWrite, ForgetsEverythingInANewRun) {
  const std::string target = folder + "/x.png";
  // A newly built plugin starts with an empty scope. Nothing allowed in the fixture's plugin
  // carries over to it.
  FsPlugin next_run;
  auto result = platform::testing::run_raw(next_run, "write_file", bytes("b"), {{"path", encode_component(target)}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "forbidden path: " + target);
}

TEST_F(PluginFsWrite, MalformedCallsAreClearErrors) {
  struct Row {
    std::map<std::string, std::string> headers;
    std::string expected;
  };
  const std::string invalid = "command write_file: invalid percent-encoding in the path ";
  // A cut-off escape, non-hex digits, a lone %FF byte and an encoded NUL are all refused. In each
  // case the message repeats the raw header text.
  const Row rows[] = {
      {{}, "command write_file: the header item path is missing"},
      {{{"path", "%2"}}, invalid + "%2"},
      {{{"path", "%zz.png"}}, invalid + "%zz.png"},
      {{{"path", "%2Fpicked%FF.png"}}, invalid + "%2Fpicked%FF.png"},
      {{{"path", "%2Fpicked%2Fa.png%00.txt"}}, invalid + "%2Fpicked%2Fa.png%00.txt"},
      {{{"path", encode_component(folder + "/a.png")}, {"options", R"({"append":"yes"})"}},
       "invalid write options: append must be a boolean"},
      {{{"path", encode_component(folder + "/a.png")}, {"options", R"({"mode":-1})"}},
       "invalid write options: mode must be a whole number of permission bits (0 to 0o7777)"},
  };
  for (const Row& row : rows) {
    auto result = platform::testing::run_raw(plugin, "write_file", bytes("b"), row.headers);
    ASSERT_FALSE(result.ok()) << row.expected;
    EXPECT_EQ(result.error().message, row.expected);
  }

  // Bytes sent as JSON instead of a raw body.
  auto json = platform::testing::run(plugin, "write_file", Json{{"path", folder + "/a.png"}});
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().message, "command write_file: the file's bytes must be sent as the raw request body");
  EXPECT_EQ(entries(folder), std::set<std::string>{"sub"});
}

TEST_F(PluginFsWrite, HeaderNamesInAnyCase) {
  const std::string target = folder + "/case.png";
  // The header name "Path" is matched regardless of case.
  auto result = platform::testing::run_raw(plugin, "write_file", bytes("x"), {{"Path", encode_component(target)}});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_text(target), "x");
}

TEST_F(PluginFsWrite, OptionsTheShellCanRead) {
  const std::string target = folder + "/o.png";
  struct Row {
    std::string options;
    bool existing;
    std::string expected_content;  // when it succeeds
    std::string expected_error;    // the system's part of the failure, else empty
  };
  // undefined, null and text that is not JSON all count as no options. create false on a missing
  // file, and createNew true on an existing one, return the system's errors.
  const Row rows[] = {
      {"undefined", true, "new", ""},
      {"null", true, "new", ""},
      {"not json", false, "new", ""},
      {"{}", true, "new", ""},
      {R"({"append":true})", true, "oldnew", ""},
      {R"({"append":true})", false, "new", ""},
      {R"({"create":false})", true, "new", ""},
      {R"({"create":false})", false, "", "No such file or directory (os error 2)"},
      {R"({"create":false,"append":true})", false, "", "No such file or directory (os error 2)"},
      {R"({"createNew":true})", false, "new", ""},
      {R"({"createNew":true})", true, "", "File exists (os error 17)"},
  };
  for (const Row& row : rows) {
    fs::remove(target);
    if (row.existing) write_text(target, "old");
    auto result = write(target, "new", row.options);
    if (row.expected_error.empty()) {
      ASSERT_TRUE(result.ok()) << row.options << ": " << result.error().message;
      EXPECT_EQ(read_text(target), row.expected_content) << row.options;
    } else {
      ASSERT_FALSE(result.ok()) << row.options;
      EXPECT_EQ(result.error().message,
                "failed to write bytes to file at path: " + target + ": " + row.expected_error);
      EXPECT_EQ(fs::exists(target), row.existing) << row.options;
      if (row.existing) {
        EXPECT_EQ(read_text(target), "old");
      }
    }
    // A failed write leaves the folder unchanged: o.png is listed only if it existed before or the
    // write succeeded.
    EXPECT_EQ(entries(folder), row.existing || row.expected_error.empty()
                                   ? (std::set<std::string>{"sub", "o.png"})
                                   : (std::set<std::string>{"sub"}))
        << row.options;
  }

  const std::string moded = folder + "/moded.png";
  mode_t previous = ::umask(0);
  // 384 is 0o600. With the umask at 0, the requested bits come through unchanged.
  ASSERT_TRUE(write(moded, "m", R"({"mode":384})").ok());
  ::umask(previous);
  EXPECT_EQ(fs::status(moded).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PluginFsWrite, OnlyPermissionBitsAreEverApplied) {
  struct Row {
    const char* options;
    mode_t expected;  // with the umask 022
  };
  // With the umask at 022, 0o7777 and 0o4777 both end as 0755, and 0o7000 ends as 0. Only the low
  // nine bits survive.
  const Row rows[] = {
      {R"({"mode":4095})", 0755},          // 0o7777: no set-user-ID, set-group-ID or sticky bit
      {R"({"mode":3584})", 0},             // 0o7000: nothing but those
      {R"({"mode":2559})", 0755},          // 0o4777
      {R"({"mode":511,"append":true})", 0755},
  };
  mode_t previous = ::umask(022);
  for (const Row& row : rows) {
    const std::string target = folder + "/moded.png";
    fs::remove(target);
    auto result = write(target, "m", row.options);
    ASSERT_TRUE(result.ok()) << row.options << ": " << result.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.expected) << row.options;
  }
  ::umask(previous);
}

TEST_F(PluginFsWrite, OnlyPlainFilesWithOneNameAreAppendedToOrReplaced) {
  fs::create_directories(root / "outside");
  const std::string outside = root / "outside/secret.png";
  write_text(outside, "secret");
  // This is a second name for a file outside the scope. Writing through it in place would change
  // the outside file.
  fs::create_hard_link(outside, folder + "/linked.png");
  ASSERT_EQ(::mkfifo((folder + "/fifo.png").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((root / "outside/fifo").c_str(), 0644), 0);
  // to-fifo.png is a link to a FIFO outside. Appending fails on the link itself with error 40,
  // while the plain write at the end replaces the link.
  fs::create_symlink(root / "outside/fifo", folder + "/to-fifo.png");

  struct Row {
    const char* name;
    const char* options;
    const char* error;  // the part after the path
  };
  const Row rows[] = {
      {"linked.png", R"({"append":true})", "the file has other hard links"},
      {"linked.png", "undefined", "the file has other hard links"},
      {"fifo.png", R"({"append":true})", "not a regular file"},
      {"fifo.png", "undefined", "not a regular file"},
      {"to-fifo.png", R"({"append":true})", "Too many levels of symbolic links (os error 40)"},
  };
  for (const Row& row : rows) {
    const std::string target = folder + "/" + row.name;
    auto result = write(target, "page bytes", row.options);  // would block for ever on a FIFO
    ASSERT_FALSE(result.ok()) << row.name << " " << row.options;
    EXPECT_EQ(result.error().message, "failed to write bytes to file at path: " + target + ": " + row.error);
  }
  EXPECT_EQ(read_text(outside), "secret");
  EXPECT_EQ(entries(folder), (std::set<std::string>{"sub", "linked.png", "fifo.png", "to-fifo.png"}));
  // A link in the file's place is still replaced, never followed.
  ASSERT_TRUE(write(folder + "/to-fifo.png", "framed").ok());
  EXPECT_EQ(read_text(folder + "/to-fifo.png"), "framed");
}

TEST_F(PluginFsWrite, AFolderSwappedForALinkMidWriteSendsNothingElsewhere) {
  // A racing thread keeps replacing the picked folder by a link to another folder and back,
  // while writes go on: none of their files, temporary ones included, may land in the other.
  const std::string outside = root / "outside";
  const std::string moved = root / "picked-moved";
  fs::create_directories(outside);
  std::atomic<bool> stop{false};
  // The swapper renames the real folder away, puts a link to outside in its place, then undoes
  // both steps. It yields between the two states so writes run during each. stop is read only at
  // the top of the loop.
  std::thread swapper([&] {
    while (!stop) {
      ::rename(folder.c_str(), moved.c_str());
      ::symlink(outside.c_str(), folder.c_str());
      std::this_thread::yield();
      ::unlink(folder.c_str());
      ::rename(moved.c_str(), folder.c_str());
      std::this_thread::yield();
    }
  });
  int written = 0;
  // On a loaded machine the swapper can be held up with the link in place for all of 400 quick
  // writes: then go on, for a few seconds at most, until some write has met the real folder.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // At least 400 writes are made. After that, the loop goes on only while none has succeeded and
  // the deadline has not passed. i % 4 writes the same four names over and over.
  for (int i = 0; i < 400 || (written == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
    auto result = write(folder + "/x-" + std::to_string(i % 4) + ".png", "framed");
    if (result.ok()) ++written;
  }
  stop = true;
  swapper.join();
  // If the folder is not a real directory at this point, the link is removed and the moved folder
  // is renamed back before the listings are taken.
  if (!fs::is_directory(folder) || fs::is_symlink(folder)) {
    fs::remove(folder);
    fs::rename(moved, folder);
  }
  EXPECT_EQ(entries(outside), std::set<std::string>{});
  for (const std::string& name : entries(folder)) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name << " is left behind";
  }
  EXPECT_GT(written, 0) << "writes between the swaps go through";
}

TEST_F(PluginFsWrite, AWriteOfTheSameNameSweepsAwayTemporaryFilesItsPredecessorsLeft) {
  // Leftover names follow the pattern "." + target name + "." + 16 lowercase hex digits + ".tmp".
  // stale matches a-ostrel.png and holds no lock.
  const std::string stale = folder + "/.a-ostrel.png.0123456789abcdef.tmp";
  const std::string live = folder + "/.a-ostrel.png.fedcba9876543210.tmp";
  // Each of these names misses the pattern in one way and must survive the sweep.
  const std::set<std::string> kept = {
      ".a-ostrel.png.0123456789abcdeg.tmp",  // not our pattern
      ".a-ostrel.png.0123456789abcde.tmp",   // one digit short
      ".c-ostrel.png.0123456789abcdef.tmp",  // the leftover of another name
      "a-ostrel.png.0123456789abcdef.tmp",   // not hidden
  };
  write_text(stale, "half a picture");
  for (const std::string& name : kept) write_text(folder + "/" + name, "not ours to remove");
  // This FIFO matches the pattern but is not a regular file, and the expected listing keeps it.
  ASSERT_EQ(::mkfifo((folder + "/.a-ostrel.png.00000000000000ff.tmp").c_str(), 0644), 0);
  // A write still in progress (in this or another process) holds its temporary file locked.
  write_text(live, "being written");
  // This lock stands for a write still in progress. An flock lock stays with the open file until
  // this descriptor is closed after the sweep.
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The sweep is scoped to one name: only a write of a-ostrel.png may remove .a-ostrel.png
  // leftovers.
  ASSERT_TRUE(write(folder + "/b-ostrel.png", "b").ok());
  EXPECT_TRUE(fs::exists(stale)) << "a write of another name leaves it";

  ASSERT_TRUE(write(folder + "/a-ostrel.png", "a").ok());
  ::close(held);
  std::set<std::string> expected = kept;
  expected.insert({"sub", "a-ostrel.png", "b-ostrel.png", ".a-ostrel.png.fedcba9876543210.tmp",
                   ".a-ostrel.png.00000000000000ff.tmp"});
  EXPECT_EQ(entries(folder), expected);
}

// ---- Writes that fail half way must leave the earlier file as it was ----

// A small file system of our own, private to this process, so that the disk can be full or
// read-only for real (permission bits do not stop root).
class SmallFileSystem {
 public:
  // If any step fails, the object stays unmounted and why_ holds the reason, so the test can be
  // skipped instead of failing.
  explicit SmallFileSystem(const std::string& where, const char* options) : where_(where) {
    // This runs once per process. unshare(CLONE_NEWNS) gives the process its own mount namespace,
    // and remounting "/" as recursively private keeps the tmpfs mounts below from showing up
    // outside it.
    static bool private_mounts = [] {
      return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    if (!private_mounts) {
      why_ = std::string("no private mount namespace: ") + std::strerror(errno);
      return;
    }
    // options such as "size=64k" cap the tmpfs, so a large write really runs out of space.
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options) != 0) {
      why_ = std::string("cannot mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    // MNT_DETACH unmounts lazily, so the unmount succeeds even if something under it is still in
    // use.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool make_read_only() {
    // The remount keeps the files already there readable, while any new write fails with a
    // read-only error.
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string where_;
  std::string why_;
  bool mounted_ = false;
};

// Fixture for writes that the system stops halfway. It reuses the parent's plugin and write
// helper.
class PluginFsWriteFailure : public PluginFsWrite {
 protected:
  // A failed write must meet three conditions: the message ends with the system's error text, the
  // earlier content is intact, and the folder holds only the kept file, so no temporary file is
  // left.
  void expect_failure_keeps_old_file(const std::string& dir, const std::string& body, const std::string& error) {
    const std::string target = dir + "/kept-ostrel.png";
    auto result = write(target, body);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "failed to write bytes to file at path: " + target + ": " + error);
    EXPECT_EQ(read_text(target), "the earlier picture");
    EXPECT_EQ(entries(dir), std::set<std::string>{"kept-ostrel.png"}) << "the temporary file is removed";
  }
};

TEST_F(PluginFsWriteFailure, FullDisk) {
  const std::string disk = root / "disk";
  fs::create_directory(disk);
  // 64 KiB of space against a 1 MiB body, so the write fails for lack of space partway through.
  SmallFileSystem tmpfs(disk, "size=64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a full disk cannot be made here: " << tmpfs.why();
  plugin.scope().allow_directory(disk, false);
  write_text(disk + "/kept-ostrel.png", "the earlier picture");
  expect_failure_keeps_old_file(disk, std::string(1 << 20, 'x'), "No space left on device (os error 28)");
}

TEST_F(PluginFsWriteFailure, ReadOnlyFileSystem) {
  const std::string disk = root / "disk";
  fs::create_directory(disk);
  SmallFileSystem tmpfs(disk, "size=1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a read-only disk cannot be made here: " << tmpfs.why();
  plugin.scope().allow_directory(disk, false);
  write_text(disk + "/kept-ostrel.png", "the earlier picture");
  // The remount comes after the earlier file is written, so only the new write fails.
  ASSERT_TRUE(tmpfs.make_read_only()) << std::strerror(errno);
  expect_failure_keeps_old_file(disk, "new picture", "Read-only file system (os error 30)");
}

TEST_F(PluginFsWriteFailure, FileSizeLimit) {
  // Works everywhere, root included: the process may not write files beyond 4 KiB.
  write_text(folder + "/kept-ostrel.png", "the earlier picture");
  // sub is removed so that the helper's listing shows only the kept file.
  fs::remove(folder + "/sub");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with error 27 instead.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // A 64 KiB body against a 4096-byte limit. The earlier file's 19 bytes stay well below the
  // limit.
  expect_failure_keeps_old_file(folder, std::string(64 * 1024, 'x'), "File too large (os error 27)");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);
}

TEST_F(PluginFsWriteFailure, FolderRemoved) {
  fs::remove_all(folder);
  const std::string target = folder + "/x.png";
  auto result = write(target, "bytes");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "failed to write bytes to file at path: " + target + ": No such file or directory (os error 2)");
}

TEST_F(PluginFsWriteFailure, TargetIsAFolder) {
  auto result = write(folder + "/sub", "bytes");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "failed to write bytes to file at path: " + folder + "/sub: Is a directory (os error 21)");
  EXPECT_EQ(entries(folder), std::set<std::string>{"sub"});

  // The picked folder itself is in the scope, but no file can take its place.
  const auto around = entries(root.path());
  // Writing the folder's own path fails as a directory. The root listing is compared to check that
  // no temporary file was made beside the folder.
  auto itself = write(folder, "bytes");
  ASSERT_FALSE(itself.ok());
  EXPECT_EQ(itself.error().message,
            "failed to write bytes to file at path: " + folder + ": Is a directory (os error 21)");
  EXPECT_EQ(entries(root.path()), around) << "nothing is made beside the folder";
}

// Both offered commands run as tasks. Each of the other names listed below must be absent.
TEST(PluginFs, OnlyWriteFileAndReadFileAreOffered) {
  FsPlugin plugin;
  EXPECT_EQ(plugin.name(), "fs");
  for (const char* offered : {"write_file", "read_file"}) {
    ASSERT_NE(plugin.command(offered), nullptr) << offered;
    EXPECT_EQ(plugin.command(offered)->mode, platform::Command::Mode::Task) << offered;
  }
  for (const char* other : {"exists", "mkdir", "stat", "open", "write", "write_text_file",
                            "scope-app-index", "scope-app-recursive", "remove"}) {
    EXPECT_EQ(plugin.command(other), nullptr) << other;
  }
}

}  // namespace
