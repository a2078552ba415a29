#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "fake_app.hpp"
#include "platform/plugins/os.hpp"

using platform::Json;
using platform::plugins::bcp47_from_posix_locale;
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
    EXPECT_EQ(plugin.command(row.command)->mode, platform::Command::Mode::Immediate);
  }
  auto version = platform::testing::run(plugin, "version");
  ASSERT_TRUE(version.ok());
  ASSERT_TRUE(version->is_string());
  EXPECT_FALSE(version->get<std::string>().empty());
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
  const Row rows[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
      {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "fr-CA"},
      {"pt_BR", "fr_CA.UTF-8", "de_DE.UTF-8", "pt-BR"},
      {"", "", "en_GB.UTF-8", "en-GB"},
      {nullptr, nullptr, "C.UTF-8", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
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
  const Row rows[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"sr_RS.UTF-8@latin", "sr-RS"}, {"fr", "fr"},
      {"es_419.UTF-8", "es-419"}, {"EN_us", "en-US"},  {"C", std::nullopt},             {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"", std::nullopt},   {"en_USA", std::nullopt},       {"e1_US", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(bcp47_from_posix_locale(row.posix), row.tag) << row.posix;
}

TEST(PluginOsInfo, VersionFromOsRelease) {
  EXPECT_EQ(os_release_version("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
  EXPECT_EQ(os_release_version("VERSION_ID=22.04"), "22.04");
  EXPECT_EQ(os_release_version("ID=arch\nBUILD_ID=rolling\n"), std::nullopt);
  EXPECT_EQ(os_release_version("VERSION_ID=\"\"\n"), std::nullopt);
}

TEST(PluginOs, ScriptDefinesTheFrozenGlobal) {
  OsPlugin plugin;
  const std::string script = plugin.init_script();
  EXPECT_NE(script.find("Object.defineProperty(window, '__shellOsInfo'"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze("), std::string::npos);
  EXPECT_NE(script.find("\"platform\":\"linux\""), std::string::npos);
  EXPECT_NE(script.find("\"eol\":\"\\n\""), std::string::npos);
}

}  // namespace
