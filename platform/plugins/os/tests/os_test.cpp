/*
 * Checks the os plugin's fixed Linux answers, its locale taken from LC_ALL, LC_MESSAGES and LANG,
 * and the free helpers that parse locale names, os-release text, meminfo text and control-group
 * files. Each command goes through platform::testing::run, which looks the command up and calls it
 * as the dispatcher would. A missing command therefore fails the ASSERT on the answer before any
 * later line dereferences the lookup. The memory tests pin the figure by passing a function to the
 * constructor, then check the default plugin against the real machine.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "fake_app.hpp"
#include "platform/plugins/os.hpp"

using platform::Json;
using platform::plugins::bcp47_from_posix_locale;
using platform::plugins::cgroup_room;
using platform::plugins::current_available_memory;
using platform::plugins::meminfo_available;
using platform::plugins::unified_cgroup_path;
using platform::plugins::OsPlugin;
using platform::plugins::os_release_version;

namespace {

TEST(PluginOs, AnswersForLinux) {
  OsPlugin plugin;
  EXPECT_EQ(plugin.name(), "os");
  struct Row {
    const char* command;
    Json expected;
  };
  // The arch row exists only on x86_64 and aarch64 builds, so other targets skip the arch check;
  // exe_extension is expected to be the empty string on Linux.
  const Row rows[] = {
      {"platform", "linux"}, {"os_type", "linux"}, {"family", "unix"}, {"exe_extension", ""},
#if defined(__x86_64__)
      {"arch", "x86_64"},
#elif defined(__aarch64__)
      {"arch", "aarch64"},
#endif
  };
  for (const Row& row : rows) {
    auto answer = platform::testing::run(plugin, row.command);
    ASSERT_TRUE(answer.ok()) << row.command;
    EXPECT_EQ(*answer, row.expected) << row.command;
    // Every fixed answer must complete at once rather than being deferred.
    EXPECT_EQ(plugin.command(row.command)->mode, platform::Command::Mode::Immediate);
  }
  // The version varies by machine, so only its type and non-emptiness are checked.
  auto version = platform::testing::run(plugin, "version");
  ASSERT_TRUE(version.ok());
  ASSERT_TRUE(version->is_string());
  EXPECT_FALSE(version->get<std::string>().empty());
  // hostname is not offered: command() gives nullptr for a name that was never added.
  EXPECT_EQ(plugin.command("hostname"), nullptr);
}

TEST(PluginOs, LocaleFollowsTheEnvironment) {
  OsPlugin plugin;
  struct Row {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    Json expected;
  };
  // The rows fix the precedence LC_ALL, then LC_MESSAGES, then LANG. An empty variable counts as
  // unset, so the fourth row falls through to LANG. A C locale, or no variable at all, answers
  // JSON null.
  const Row rows[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
      {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "fr-CA"},
      {"pt_BR", "fr_CA.UTF-8", "de_DE.UTF-8", "pt-BR"},
      {"", "", "en_GB.UTF-8", "en-GB"},
      {nullptr, nullptr, "C.UTF-8", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    // Unsetting on nullptr keeps a previous row's value from leaking into the next one; the 1
    // overwrites any value already set.
    auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
    set("LC_ALL", row.lc_all);
    set("LC_MESSAGES", row.lc_messages);
    set("LANG", row.lang);
    auto answer = platform::testing::run(plugin, "locale");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, row.expected) << (row.lang ? row.lang : "(unset)");
  }
}

TEST(PluginOsInfo, PosixLocaleNamesAsTags) {
  struct Row {
    const char* posix;
    std::optional<std::string> tag;
  };
  // Encoding after "." and modifier after "@" are dropped, case is normalised (EN_us to en-US) and
  // a numeric region like 419 is kept. A three-letter region or a digit in the language gives no
  // tag.
  const Row rows[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"sr_RS.UTF-8@latin", "sr-RS"}, {"fr", "fr"},
      {"es_419.UTF-8", "es-419"}, {"EN_us", "en-US"},  {"C", std::nullopt},             {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"", std::nullopt},   {"en_USA", std::nullopt},       {"e1_US", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(bcp47_from_posix_locale(row.posix), row.tag) << row.posix;
}

TEST(PluginOsInfo, VersionFromOsRelease) {
  // Quotes around the value are stripped and an unquoted value is taken as is. No VERSION_ID, or
  // an empty one, gives nullopt; BUILD_ID is not used instead.
  EXPECT_EQ(os_release_version("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
  EXPECT_EQ(os_release_version("VERSION_ID=22.04"), "22.04");
  EXPECT_EQ(os_release_version("ID=arch\nBUILD_ID=rolling\n"), std::nullopt);
  EXPECT_EQ(os_release_version("VERSION_ID=\"\"\n"), std::nullopt);
}

TEST(PluginOsMemory, AvailableFromMeminfo) {
  struct Row {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Row rows[] = {
      {"MemTotal:       24576000 kB\nMemFree:         1000 kB\nMemAvailable:   12345678 kB\n", 12345678ull * 1024},
      {"MemAvailable: 0 kB", 0},
      {"MemTotal:       24576000 kB\n", std::nullopt},  // kernels before 3.14 have no such line
      {"MemAvailable:   12 MB\n", std::nullopt},
      {"MemAvailable:   -3 kB\n", std::nullopt},
      {"MemAvailable:   99999999999999999999 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(meminfo_available(row.text), row.bytes) << row.text;
}

TEST(PluginOsMemory, UnifiedControlGroupAndItsRoom) {
  // Only the unified-hierarchy line starting "0::" counts; its path is returned without the
  // trailing newline.
  EXPECT_EQ(unified_cgroup_path("0::/user.slice/user-1000.slice/session-2.scope\n"),
            "/user.slice/user-1000.slice/session-2.scope");
  EXPECT_EQ(unified_cgroup_path("12:memory:/docker/abc\n0::/\n"), "/");
  // With only controller-specific lines there is no unified group.
  EXPECT_EQ(unified_cgroup_path("12:memory:/docker/abc\n1:name=systemd:/\n"), std::nullopt);
  // A path whose ".." would climb above the root is refused rather than normalised.
  EXPECT_EQ(unified_cgroup_path("0::/a/../../etc\n"), std::nullopt);
  // The first argument is the limit and the second the usage: 8589934592 - 1073741824 =
  // 7516192768.
  EXPECT_EQ(cgroup_room("8589934592\n", "1073741824\n"), 7516192768ull);
  EXPECT_EQ(cgroup_room("1000\n", "4000\n"), 0u);  // over the limit already: no room
  // A limit of "max" means no limit, so there is no room figure.
  EXPECT_EQ(cgroup_room("max\n", "1073741824\n"), std::nullopt);
  EXPECT_EQ(cgroup_room("", "1"), std::nullopt);
}

TEST(PluginOsMemory, TheCommandAnswersTheFigureInBytesOrNull) {
  // The real machine's figure: some memory is free while this test runs, and no more than exists.
  auto real = current_available_memory();
  // The default source must find a figure on the machine running the test.
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(*real, 0u);
  struct Row {
    std::optional<std::uint64_t> figure;
    Json expected;
  };
  // Zero stays the number 0; only nullopt becomes JSON null.
  const Row rows[] = {{6442450944ull, Json(6442450944ull)}, {0, Json(0)}, {std::nullopt, Json(nullptr)}};
  for (const Row& row : rows) {
    // The figure is captured by value, so each plugin answers its own row.
    OsPlugin plugin([figure = row.figure] { return figure; });
    auto answer = platform::testing::run(plugin, "available_memory");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, row.expected);
    EXPECT_EQ(plugin.command("available_memory")->mode, platform::Command::Mode::Immediate);
  }
  // Built without a function, the plugin reads the real machine; the earlier ASSERT makes an
  // unsigned number the only accepted answer.
  OsPlugin machine;
  auto answer = platform::testing::run(machine, "available_memory");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_number_unsigned());
}

TEST(PluginOs, ScriptDefinesTheFrozenGlobal) {
  OsPlugin plugin;
  const std::string script = plugin.init_script();
  // Only fragments are searched, so any layout of the script around them passes.
  EXPECT_NE(script.find("Object.defineProperty(window, '__shellOsInfo'"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze("), std::string::npos);
  EXPECT_NE(script.find("\"platform\":\"linux\""), std::string::npos);
  // The C++ literal holds a backslash and an n, so the script carries the newline JSON-escaped.
  EXPECT_NE(script.find("\"eol\":\"\\n\""), std::string::npos);
}

}  // namespace
