#include "platform/plugins/os.hpp"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::plugins {

namespace {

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

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool all_of(std::string_view s, int (*pred)(int)) {
  for (unsigned char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::optional<std::string> os_release_version(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = line.substr(11);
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
  std::string_view region = language.size() < name.size() ? name.substr(language.size() + 1) : std::string_view();
  if (language.size() < 2 || language.size() > 3 || !all_of(language, [](int c) { return std::isalpha(c); })) {
    return std::nullopt;  // "C", "POSIX" and anything else that names no language
  }
  std::string tag;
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

OsPlugin::OsPlugin() : info_(current_os_info()) {
  auto fixed = [](std::string value) {
    return Command{Command::Mode::Immediate, [value](CommandCall&) -> Result<Json> { return Json(value); }};
  };
  add_command("arch", fixed(info_.arch));
  add_command("exe_extension", fixed(info_.exe_extension));
  add_command("family", fixed(info_.family));
  add_command("os_type", fixed(info_.os_type));
  add_command("platform", fixed(info_.platform));
  add_command("version", fixed(info_.version));
  add_command("locale", Command{Command::Mode::Immediate, [](CommandCall&) -> Result<Json> {
                                  auto tag = current_locale();
                                  return tag ? Json(*tag) : Json(nullptr);
                                }});
}

std::string OsPlugin::init_script() const {
  Json info = {{"platform", info_.platform}, {"arch", info_.arch},       {"family", info_.family},
               {"os_type", info_.os_type},   {"version", info_.version}, {"exe_extension", info_.exe_extension},
               {"eol", info_.eol}};
  return "Object.defineProperty(window, '__shellOsInfo', { value: Object.freeze(" + dump(info) +
         "), writable: false, configurable: false, enumerable: false });\n";
}

}  // namespace platform::plugins
