#pragma once
// The "os" plugin: facts about the operating system, as commands and as the page global
// window.__shellOsInfo.
#include <optional>
#include <string>
#include <string_view>

#include "platform/plugin.hpp"

namespace platform::plugins {

struct OsInfo {
  std::string platform;       // "linux"
  std::string arch;           // the processor family the program was built for: "x86_64", "aarch64", ...
  std::string family;         // "unix"
  std::string os_type;        // "linux"
  std::string version;        // the distribution's version, else the kernel release
  std::string exe_extension;  // "" on Linux
  std::string eol;            // "\n"
};

OsInfo current_os_info();

// A POSIX locale name ("en_US.UTF-8", "de_DE@euro") as a BCP-47 tag ("en-US", "de-DE");
// nothing for "C", "POSIX" and names that are not of the form language[_REGION].
std::optional<std::string> bcp47_from_posix_locale(std::string_view name);

// The locale of this process's environment (LC_ALL, then LC_MESSAGES, then LANG).
std::optional<std::string> current_locale();

// VERSION_ID of an os-release file's text, unquoted.
std::optional<std::string> os_release_version(std::string_view text);

class OsPlugin final : public Plugin {
 public:
  OsPlugin();
  std::string name() const override { return "os"; }
  // Defines the frozen global window.__shellOsInfo before the page's scripts run.
  std::string init_script() const override;

 private:
  OsInfo info_;
};

}  // namespace platform::plugins
