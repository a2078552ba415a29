/*
 * Gathers operating-system facts for the "os" plugin: fixed Linux values, the build architecture,
 * and the distribution version from os-release, falling back to the kernel release. Small parsers
 * turn os-release, /proc/meminfo, /proc/self/cgroup and memory.max/memory.current texts into
 * values, and current_available_memory reads those files and combines the results. The OsPlugin
 * constructor captures OsInfo once and registers immediate commands that answer those fixed
 * strings, while available_memory and locale compute their answers on each call. init_script
 * serialises the same OsInfo into a non-writable window global.
 */
#include "platform/plugins/os.hpp"

#include <sys/utsname.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::plugins {

namespace {

// Chosen at compile time from predefined macros; other targets fall back to uname's machine at run
// time, or "unknown" if uname fails.
std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  struct utsname name {};
  return ::uname(&name) == 0 ? name.machine : "unknown";
#endif
}

std::string kernel_release() {
  struct utsname name {};
  return ::uname(&name) == 0 ? name.release : "";
}

// Reads the whole file as bytes; nullopt only when the file cannot be opened.
std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each byte goes through unsigned char, since the ctype predicates need non-negative values.
bool all_of(std::string_view s, int (*pred)(int)) {
  for (unsigned char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// The replace handler substitutes invalid UTF-8 instead of throwing, so odd bytes from os-release
// or uname still produce a script; indent -1 keeps it on one line.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The first VERSION_ID line decides, even when its value is empty, in which case the answer is
// nullopt without looking further.
std::optional<std::string> os_release_version(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("VERSION_ID=")) continue;
    // Skips the 11 characters of "VERSION_ID=".
    std::string_view value = line.substr(11);
    // Quotes are stripped only when both ends match: "\"22.04\"" becomes "22.04", while "\"22.04"
    // is kept as is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> bcp47_from_posix_locale(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  name = name.substr(0, name.find_first_of(".@"));
  std::string_view language = name.substr(0, name.find('_'));
  // The region is empty when there is no underscore, and also for "en_", which therefore yields
  // just "en".
  std::string_view region = language.size() < name.size() ? name.substr(language.size() + 1) : std::string_view();
  if (language.size() < 2 || language.size() > 3 || !all_of(language, [](int c) { return std::isalpha(c); })) {
    return std::nullopt;  // "C", "POSIX" and anything else that names no language
  }
  std::string tag;
  // Trace "EN_us.UTF-8": the language is lowered to "en" and the region raised to "US", giving
  // "en-US"; a three-digit region such as "es_419" gives "es-419".
  for (unsigned char c : language) tag += char(std::tolower(c));
  if (!region.empty()) {
    bool letters = region.size() == 2 && all_of(region, [](int c) { return std::isalpha(c); });
    bool digits = region.size() == 3 && all_of(region, [](int c) { return std::isdigit(c); });
    if (!letters && !digits) return std::nullopt;
    tag += '-';
    for (unsigned char c : region) tag += char(std::toupper(c));
  }
  return tag;
}

std::optional<std::string> current_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even if it does not convert: LC_ALL=C yields nullopt
    // without consulting LANG.
    if (value && *value) return bcp47_from_posix_locale(value);
  }
  return std::nullopt;
}

OsInfo current_os_info() {
  OsInfo info;
  info.platform = "linux";
  info.arch = build_arch();
  info.family = "unix";
  info.os_type = "linux";
  std::optional<std::string> release = read_file("/etc/os-release");
  if (!release) release = read_file("/usr/lib/os-release");
  std::optional<std::string> version = release ? os_release_version(*release) : std::nullopt;
  info.version = version ? *version : kernel_release();
  info.exe_extension = "";
  info.eol = "\n";
  return info;
}

namespace {

// Trims trailing newlines and spaces and leading spaces, then requires the rest to be only digits,
// so "max", empty text and values past 64 bits all yield nullopt.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> meminfo_available(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    // Meminfo pads the value after the colon with spaces, which parse_count trims: "MemAvailable:
    // 8000 kB" gives 8000 * 1024 = 8192000 bytes.
    if (!line.ends_with(" kB")) return std::nullopt;
    line.remove_suffix(3);
    auto kib = parse_count(line);
    // Checked before multiplying so the byte count cannot wrap.
    if (!kib || *kib > UINT64_MAX / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::string> unified_cgroup_path(std::string_view proc_self_cgroup) {
  std::size_t at = 0;
  while (at < proc_self_cgroup.size()) {
    std::size_t end = proc_self_cgroup.find('\n', at);
    if (end == std::string_view::npos) end = proc_self_cgroup.size();
    std::string_view line = proc_self_cgroup.substr(at, end - at);
    at = end + 1;
    // "0::/path" is the unified hierarchy's line; v1 lines name their controllers.
    if (line.starts_with("0::/") && line.find("/..") == std::string_view::npos) return std::string(line.substr(3));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cgroup_room(std::string_view memory_max, std::string_view memory_current) {
  auto limit = parse_count(memory_max);
  auto used = parse_count(memory_current);
  if (!limit || !used) return std::nullopt;
  // Usage above the limit gives 0 rather than a wrapped difference.
  return *limit > *used ? *limit - *used : 0;
}

std::optional<std::uint64_t> current_available_memory() {
  auto meminfo = read_file("/proc/meminfo");
  std::optional<std::uint64_t> available = meminfo ? meminfo_available(*meminfo) : std::nullopt;
  if (!available) return std::nullopt;
  auto cgroup = read_file("/proc/self/cgroup");
  std::optional<std::string> path = cgroup ? unified_cgroup_path(*cgroup) : std::nullopt;
  if (!path) return available;
  // The group's own limit and those of the groups above it all apply.
  std::string group = *path;
  while (true) {
    // The root group "/" maps to /sys/fs/cgroup itself.
    std::string folder = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
    auto max = read_file((folder + "/memory.max").c_str());
    auto current = read_file((folder + "/memory.current").c_str());
    if (max && current) {
      // Only a smaller room replaces the figure; a group missing either file, or limited by "max",
      // leaves it unchanged.
      if (auto room = cgroup_room(*max, *current); room && *room < *available) available = room;
    }
    if (group == "/" || group.empty()) break;
    std::size_t slash = group.rfind('/');
    // Trace "/a/b": it checks /a/b, then "/a", then slash at 0 gives "/", and the loop ends after
    // the root.
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
  return available;
}

// info_ is read once here; the fixed commands below each keep their own copy of a value.
OsPlugin::OsPlugin(AvailableMemory available_memory) : info_(current_os_info()) {
  auto fixed = [](std::string value) {
    return Command{Command::Mode::Immediate, [value](CommandCall&) -> Result<Json> { return Json(value); }};
  };
  add_command("arch", fixed(info_.arch));
  add_command("exe_extension", fixed(info_.exe_extension));
  add_command("family", fixed(info_.family));
  add_command("os_type", fixed(info_.os_type));
  add_command("platform", fixed(info_.platform));
  add_command("version", fixed(info_.version));
  add_command("available_memory",
              Command{Command::Mode::Immediate, [available_memory = std::move(available_memory)](CommandCall&) -> Result<Json> {
                // An empty function or a nullopt figure answers JSON null.
                auto bytes = available_memory ? available_memory() : std::nullopt;
                return bytes ? Json(*bytes) : Json(nullptr);
              }});
  // The environment is read on each call rather than at construction.
  add_command("locale", Command{Command::Mode::Immediate, [](CommandCall&) -> Result<Json> {
                                  auto tag = current_locale();
                                  return tag ? Json(*tag) : Json(nullptr);
                                }});
}

std::string OsPlugin::init_script() const {
  Json info = {{"platform", info_.platform}, {"arch", info_.arch},       {"family", info_.family},
               {"os_type", info_.os_type},   {"version", info_.version}, {"exe_extension", info_.exe_extension},
               {"eol", info_.eol}};
  // The property is non-writable and non-configurable and the object frozen, so page scripts can
  // neither replace the global nor change its fields.
  return "Object.defineProperty(window, '__shellOsInfo', { value: Object.freeze(" + dump(info) +
         "), writable: false, configurable: false, enumerable: false });\n";
}

}  // namespace platform::plugins
