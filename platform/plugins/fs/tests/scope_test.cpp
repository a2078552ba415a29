/*
 * Checks FsScope::is_allowed, which decides which paths the fs plugin may touch. allow_directory
 * with false admits a folder and its direct entries; with true it admits everything below the
 * folder; allow_file admits one path. A path is normalised as text first: repeated slashes, ".",
 * ".." and a trailing slash are resolved, and relative paths are refused. Links in the parent
 * folders are resolved at the time of asking, so a link inside the folder, or one put in its place
 * later, does not widen the scope.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/plugins/fs.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using platform::plugins::FsScope;
using platform::testing::TempDir;

namespace {

// Each test gets a fresh temporary root. picked-evil begins with the text of picked, so comparing
// string prefixes alone would admit it.
class PluginFsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root.str().empty());
    fs::create_directories(root / "picked/sub");
    fs::create_directories(root / "other");
    fs::create_directories(root / "picked-evil");
    fs::create_directories(root / "outside/dir");
  }
  TempDir root;
};

// allowed is the answer is_allowed must give for the temporary root followed by relative.
struct Case {
  std::string relative;  // appended to the temporary root
  bool allowed;
};

TEST_F(PluginFsScope, PickedFolderAdmitsItselfAndItsDirectEntriesOnly) {
  FsScope scope;
  scope.allow_directory(root / "picked", false);

  // Normalisation works on the text: "/picked/sub/../a.png" counts as "/picked/a.png".
  // "/picked/.." ends above the folder and is refused.
  const Case cases[] = {
      {"/picked", true},
      {"/picked/a.png", true},
      {"/picked/sub", true},  // an entry directly inside, as a name
      {"//picked///a.png", true},
      {"/picked/./a.png", true},
      {"/picked/sub/../a.png", true},
      {"/picked/a.png/", true},
      {"/picked/", true},
      // The scope takes paths as they are: an escape in a name is just part of the name.
      {"/picked/a%2F..%2F..%2Fx.png", true},
      {"/picked/sub/a.png", false},
      {"/picked/sub/deeper/a.png", false},
      {"/picked/../other/a.png", false},
      {"/picked/..", false},
      {"/picked/../picked-evil/a.png", false},
      {"/picked-evil/a.png", false},
      {"/picked-evil", false},
      {"/other/a.png", false},
      {"", false},
      {"/a.png", false},
      {"/picked/../../../etc/passwd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope.is_allowed(root.str() + c.relative), c.allowed) << c.relative;
  }
  EXPECT_FALSE(scope.is_allowed("/etc/passwd"));
  EXPECT_FALSE(scope.is_allowed("/"));
  EXPECT_FALSE(scope.is_allowed("picked/a.png")) << "relative paths are never admitted";
  // These are nine bytes: a NUL, then a climb. Cut at the NUL, the string would be an admitted
  // entry, so the whole string must be judged and refused.
  const std::string with_nul = root / "picked/a.png" + std::string("\0/../../x", 9);
  EXPECT_FALSE(scope.is_allowed(with_nul));
}

TEST_F(PluginFsScope, EmptyScopeRefusesEverything) {
  FsScope scope;
  for (const std::string& p : {root / "picked", root / "picked/a.png", std::string("/"), std::string("/tmp/a.png")}) {
    EXPECT_FALSE(scope.is_allowed(p)) << p;
  }
}

TEST_F(PluginFsScope, RecursiveFolderAndSingleFile) {
  FsScope scope;
  scope.allow_directory(root / "picked", true);
  scope.allow_file(root / "other/only.png");

  const Case cases[] = {
      {"/picked/sub/a.png", true},  {"/picked/sub/deeper/a.png", true}, {"/picked", true},
      {"/picked-evil/a.png", false}, {"/other/only.png", true},          {"/other/./only.png", true},
      {"/other/else.png", false},    {"/other", false},                   {"/other/only.png/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope.is_allowed(root.str() + c.relative), c.allowed) << c.relative;
  }
}

TEST_F(PluginFsScope, RootFolderAdmitsOnlyItsDirectEntries) {
  FsScope scope;
  // Depth counts from "/" too: "/a.png" is one level down, while "/etc/passwd" is two.
  scope.allow_directory("/", false);
  EXPECT_TRUE(scope.is_allowed("/a.png"));
  EXPECT_TRUE(scope.is_allowed("/"));
  EXPECT_FALSE(scope.is_allowed("/etc/passwd"));
}

TEST_F(PluginFsScope, SymbolicLinksDoNotLeadOutOfTheScope) {
  // Both links point at outside/dir. The deeper one shows that a recursive scope still stops at a
  // link.
  fs::create_directory_symlink(root / "outside/dir", root / "picked/sub/escape");
  fs::create_directory_symlink(root / "outside/dir", root / "picked/escape");
  FsScope scope;
  scope.allow_directory(root / "picked", true);

  // A linked folder inside the scope lies elsewhere, however deep the scope reaches.
  EXPECT_FALSE(scope.is_allowed(root / "picked/escape/a.png"));
  EXPECT_FALSE(scope.is_allowed(root / "picked/sub/escape/a.png"));
  // The link's own name is an entry of the folder: writing it replaces the link.
  EXPECT_TRUE(scope.is_allowed(root / "picked/escape"));
  EXPECT_TRUE(scope.is_allowed(root / "picked/sub/a.png"));
}

TEST_F(PluginFsScope, FolderChosenThroughALinkIsAdmittedWhereItReallyIs) {
  fs::create_directory_symlink(root / "picked", root / "alias");
  FsScope scope;
  // alias is a link to picked. The path as chosen is kept, so entries named through alias pass,
  // while the same files named through picked do not.
  scope.allow_directory(root / "alias", false);
  EXPECT_TRUE(scope.is_allowed(root / "alias/a.png"));
  EXPECT_FALSE(scope.is_allowed(root / "alias/sub/a.png"));
  EXPECT_FALSE(scope.is_allowed(root / "picked/a.png")) << "only the path as chosen is admitted";
}

TEST_F(PluginFsScope, FolderSwappedForALinkAfterwardsIsRefused) {
  FsScope scope;
  scope.allow_directory(root / "picked", false);
  // The folder is judged when is_allowed runs, not when it was allowed. A link swapped into its
  // place no longer matches.
  fs::rename(root / "picked", root / "moved");
  fs::create_directory_symlink(root / "outside/dir", root / "picked");
  EXPECT_FALSE(scope.is_allowed(root / "picked/a.png"));
}

TEST_F(PluginFsScope, FolderThatIsGoneStillAnswersByName) {
  // Nothing can be written there; the write reports why instead of a refusal.
  FsScope scope;
  // A missing folder is judged only by its name. Paths outside it are still refused.
  scope.allow_directory(root / "picked", false);
  fs::remove_all(root / "picked");
  EXPECT_TRUE(scope.is_allowed(root / "picked/a.png"));
  EXPECT_FALSE(scope.is_allowed(root / "other/a.png"));
}

}  // namespace
