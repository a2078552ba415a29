/*
 * Tests the lexical path helpers directly with tables of inputs and expected outputs. It then
 * tests the path plugin's commands, as found among make_core_plugins, through
 * platform::testing::run. The tables pin the edge cases of each rule: repeated and trailing
 * separators, ".." above the root or at the start of a relative path, names that merely contain
 * dots, and encoded slashes kept as text. Argument errors are compared by exact message, so
 * rewording the argument helpers or the plugin changes these expectations.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "fake_app.hpp"
#include "platform/plugins/core.hpp"
#include "platform/plugins/path.hpp"

using platform::Json;
namespace paths = platform::plugins::paths;

namespace {

TEST(PluginPathOps, Normalize) {
  struct Row {
    const char* in;
    const char* out;
  };
  // "..." is an ordinary name, and "%2F" is never decoded, so the ".." between the encoded slashes
  // stays part of one component.
  const Row rows[] = {
      {"/a/b/c", "/a/b/c"},   {"/a//b///c", "/a/b/c"}, {"/a/./b/.", "/a/b"},     {"/a/b/../c", "/a/c"},
      {"/a/b/", "/a/b"},      {"/a/b//", "/a/b"},      {"/..", "/"},             {"/../../a", "/a"},
      {"/a/..", "/"},         {"/", "/"},              {"//", "/"},              {"", "."},
      {".", "."},             {"./", "."},             {"a/..", "."},            {"a/../..", ".."},
      {"../a/./b", "../a/b"}, {"../../a", "../../a"},  {"a/b/../../../c", "../c"}, {"...", "..."},
      {"/a/.../b", "/a/.../b"}, {"/a/b%2F..%2Fc", "/a/b%2F..%2Fc"},
  };
  for (const Row& row : rows) EXPECT_EQ(paths::normalize(row.in), row.out) << row.in;
}

TEST(PluginPathOps, JoinPutsTheNameDirectlyInTheFolder) {
  struct Row {
    std::vector<std::string> parts;
    const char* out;
  };
  // Unlike resolve, a second part starting with "/" does not start over; non-ASCII bytes and names
  // starting with "-" pass through untouched.
  const Row rows[] = {
      {{"/home/u/Exports", "IMG_0001-ostrel.png"}, "/home/u/Exports/IMG_0001-ostrel.png"},
      {{"/home/u/Exports/", "a-ostrel.png"}, "/home/u/Exports/a-ostrel.png"},
      {{"/home/u/Exports//", "/a-ostrel.png"}, "/home/u/Exports/a-ostrel.png"},
      {{"/home/u/My Exports", "holiday.2024-ostrel.png"}, "/home/u/My Exports/holiday.2024-ostrel.png"},
      {{"/home/u/Exports", "-ostrel.png"}, "/home/u/Exports/-ostrel.png"},
      {{"/home/u/Exports", "photo.-ostrel.png"}, "/home/u/Exports/photo.-ostrel.png"},
      {{"/", "a.png"}, "/a.png"},
      {{"/a", "", "b"}, "/a/b"},
      {{"/a", "./b"}, "/a/b"},
      {{"/a", "../b"}, "/b"},
      {{"a", "b"}, "a/b"},
      {{}, "."},
      {{"", ""}, "."},
      {{"/Fotos/Ünïcødé", "日本-ostrel.png"}, "/Fotos/Ünïcødé/日本-ostrel.png"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(paths::join(row.parts), row.out);
  }
}

TEST(PluginPathOps, Components) {
  struct Row {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
    bool absolute;
  };
  // Each row checks all four helpers on one path; the empty path is relative, its folder is ".",
  // and it has no name or extension.
  const Row rows[] = {
      {"/a/b/c.png", "/a/b", "c.png", "png", true},
      {"/a/b/", "/a", "b", "", true},
      {"/a", "/", "a", "", true},
      {"/", "/", "", "", true},
      {"c.tar.gz", ".", "c.tar.gz", "gz", false},
      {".bashrc", ".", ".bashrc", "", false},
      {"a//b", "a", "b", "", false},
      {"photo.", ".", "photo.", "", false},
      {"", ".", "", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(paths::dirname(row.path), row.dir) << row.path;
    EXPECT_EQ(paths::basename(row.path), row.base) << row.path;
    EXPECT_EQ(paths::extname(row.path), row.ext) << row.path;
    EXPECT_EQ(paths::is_absolute(row.path), row.absolute) << row.path;
  }
  EXPECT_EQ(paths::basename("/a/c.png", ".png"), "c");
  // The extension equals the whole name, so it is not cut.
  EXPECT_EQ(paths::basename("/a/.png", ".png"), ".png");
  EXPECT_EQ(paths::resolve({"b", "../c"}, "/a"), "/a/c");
  // "/x" replaces "/a/b", and "y" is then appended to it.
  EXPECT_EQ(paths::resolve({"b", "/x", "y"}, "/a"), "/x/y");
  // With no parts the base is only normalised, which drops its trailing slash.
  EXPECT_EQ(paths::resolve({}, "/a/"), "/a");
}

// Each test gets its own set of core plugins, built when the fixture is constructed; plugin()
// finds the one named "path" and throws if the set lacks it.
class PluginPath : public ::testing::Test {
 protected:
  platform::Plugin& plugin() {
    for (auto& p : core) {
      if (p->name() == "path") return *p;
    }
    throw std::logic_error("no path plugin");
  }
  std::vector<platform::PluginPtr> core = platform::make_core_plugins();
};

TEST_F(PluginPath, Commands) {
  using platform::testing::run;
  struct Row {
    const char* command;
    Json args;
    Json expected;
  };
  const Row rows[] = {
      {"join", {{"paths", {"/home/u/Exports", "a-ostrel.png"}}}, "/home/u/Exports/a-ostrel.png"},
      {"normalize", {{"path", "/a/./b/../c//"}}, "/a/c"},
      {"dirname", {{"path", "/a/b.png"}}, "/a"},
      {"basename", {{"path", "/a/b.png"}}, "b.png"},
      {"basename", {{"path", "/a/b.png"}, {"ext", ".png"}}, "b"},
      {"extname", {{"path", "/a/b.png"}}, "png"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
      {"resolve", {{"paths", {"/x", "y/../z"}}}, "/x/z"},
  };
  for (const Row& row : rows) {
    auto answer = run(plugin(), row.command, row.args);
    ASSERT_TRUE(answer.ok()) << row.command << ": " << answer.error().message;
    EXPECT_EQ(*answer, row.expected) << row.command;
    EXPECT_EQ(plugin().command(row.command)->mode, platform::Command::Mode::Immediate);
  }

  // The resolve command reads the real working folder, so the expectation is built from getcwd;
  // join normalises it the same way resolve does.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*run(plugin(), "resolve", {{"paths", {"rel"}}}), Json(paths::join({cwd, "rel"})));
}

TEST_F(PluginPath, BadArguments) {
  using platform::testing::run;
  struct Row {
    const char* command;
    Json args;
    const char* error;
  };
  // A missing list, a non-string element and a plain string all give the same paths message;
  // resolve_directory fails whatever its argument.
  const Row rows[] = {
      {"join", Json::object(), "command join: argument paths must be a list of strings"},
      {"join", {{"paths", {"/a", 3}}}, "command join: argument paths must be a list of strings"},
      {"join", {{"paths", "/a"}}, "command join: argument paths must be a list of strings"},
      {"normalize", {{"path", 1}}, "command normalize: argument path must be a string"},
      {"basename", {{"path", "/a"}, {"ext", 1}}, "command basename: argument ext must be a string"},
      {"resolve_directory", {{"directory", 8}}, "base directory 8 is not known on this system"},
  };
  for (const Row& row : rows) {
    auto answer = run(plugin(), row.command, row.args);
    ASSERT_FALSE(answer.ok()) << row.command;
    EXPECT_EQ(answer.error().message, row.error);
  }
}

}  // namespace
