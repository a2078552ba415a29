#pragma once
// The "os" plugin: facts about the operating system, as commands and as the page global
// window.__shellOsInfo.
#include <cstdint>
#include <functional>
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

// MemAvailable of a /proc/meminfo text, in bytes: the kernel's estimate of the memory that can
// still be given out without swapping.
std::optional<std::uint64_t> meminfo_available(std::string_view meminfo);

// The control-group folder (under /sys/fs/cgroup) that a /proc/self/cgroup text puts this process
// in, for the unified (v2) hierarchy; nothing when the process is in none.
std::optional<std::string> unified_cgroup_path(std::string_view proc_self_cgroup);

// Room left under a control group's memory limit: memory.max minus memory.current (both texts as
// read from those files); nothing when the group has no limit ("max") or the texts are no numbers.
std::optional<std::uint64_t> cgroup_room(std::string_view memory_max, std::string_view memory_current);

// The memory this process can still take, in bytes: MemAvailable, bounded by the room under the
// memory limit of its control group and of every group above it; nothing when /proc/meminfo
// cannot be read.
std::optional<std::uint64_t> current_available_memory();

using AvailableMemory = std::function<std::optional<std::uint64_t>()>;

class OsPlugin final : public Plugin {
 public:
  // `available_memory` answers the available_memory command (a test may give a fixed figure).
  explicit OsPlugin(AvailableMemory available_memory = current_available_memory);
  std::string name() const override { return "os"; }
  // Defines the frozen global window.__shellOsInfo before the page's scripts run.
  std::string init_script() const override;

 private:
  OsInfo info_;
};

}  // namespace platform::plugins
