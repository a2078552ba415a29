/*
 * Implements the lexical path helpers and registers them as the path plugin's commands. The
 * helpers work on string_views split at '/', and both join and resolve end in normalize, so their
 * results follow its rules. Only the resolve command reads the process working folder, through
 * getcwd, and passes it in as the base. All eight commands are immediate. The single-argument ones
 * go through on_path, and errors from the argument helpers are passed back unchanged.
 */
#include "platform/plugins/path.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/plugins/args.hpp"

namespace platform::plugins {

namespace paths {

namespace {

// Empty pieces are skipped, so leading, repeated and trailing slashes produce nothing: "/a//b/"
// gives {"a","b"}. The loop runs while at <= size so the piece after the last slash is still read.
// The views point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The last component and where it starts, after trailing separators are set aside.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The root has no last component; "//" also trims down to "/" here.
  if (path == "/") return {};
  std::size_t slash = path.rfind('/');
  // "a/b/" has been trimmed to "a/b", so this gives "b"; a name with no slash is returned whole.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string normalize(std::string_view path) {
  // Read before splitting, because components() drops the leading slash.
  const bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Only a real name is popped. A ".." kept at the start of a relative path must stay:
      // "a/../.." pops "a", then keeps "..", giving "..".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }  // above the root: nothing to climb to
      continue;
    }
    kept.push_back(part);
  }
  // The root with nothing kept stays "/"; a relative path with nothing kept becomes "." just
  // below.
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  return out;
}

// Empty parts are skipped so they add no separator. A later absolute part does not start over:
// {"/a/", "/b"} joins to "/a///b" and normalises to "/a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string dirname(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view name = last_component(path);
  // The suffix is cut only when the name is strictly longer, so "/a/.png" with ".png" keeps
  // ".png".
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string_view name = last_component(path);
  std::size_t dot = name.rfind('.');
  // A dot at index 0 marks a name like ".bashrc", which has no extension. "photo." yields the
  // empty text after its dot, and "c.tar.gz" yields "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

// An absolute part replaces everything so far; a relative one is appended after a '/', and
// normalize cleans up the doubled separators. {"b","../c"} on "/a" gives "/a/b/../c", which
// becomes "/a/c".
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string current(cwd);
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (is_absolute(part)) {
      current = part;
    } else {
      current += '/';
      current += part;
    }
  }
  return normalize(current);
}

}  // namespace paths

namespace {

// Starts with 256 bytes and doubles while getcwd reports ERANGE; any other errno ends with an
// error carrying the system's message for it.
Result<std::string> working_folder() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return make_error("cannot read the working folder: " + std::system_category().message(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  // getcwd leaves a NUL-terminated path inside the larger buffer, so the string is cut at the
  // first NUL.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

Command immediate(std::function<Result<Json>(CommandCall&)> run) {
  return Command{Command::Mode::Immediate, std::move(run)};
}

// A command that maps one `path` argument to a value.
template <class F>
Command on_path(F f) {
  // `f` is copied into the command. A bad or missing path returns the argument helper's own error,
  // such as "command normalize: argument path must be a string".
  return immediate([f](CommandCall& call) -> Result<Json> {
    auto path = string_argument(call, "path");
    if (!path) return path.error();
    return Json(f(*path));
  });
}

}  // namespace

PathPlugin::PathPlugin() {
  add_command("normalize", on_path([](const std::string& p) { return paths::normalize(p); }));
  add_command("dirname", on_path([](const std::string& p) { return paths::dirname(p); }));
  add_command("extname", on_path([](const std::string& p) { return paths::extname(p); }));
  // The bool result becomes a JSON boolean rather than a string.
  add_command("is_absolute", on_path([](const std::string& p) { return paths::is_absolute(p); }));
  add_command("basename", immediate([](CommandCall& call) -> Result<Json> {
                auto path = string_argument(call, "path");
                if (!path) return path.error();
                // When ext is absent it becomes "", and basename then cuts nothing.
                auto ext = optional_string_argument(call, "ext");
                if (!ext) return ext.error();
                return Json(paths::basename(*path, ext->value_or("")));
              }));
  add_command("join", immediate([](CommandCall& call) -> Result<Json> {
                auto parts = string_list_argument(call, "paths");
                if (!parts) return parts.error();
                return Json(paths::join(*parts));
              }));
  add_command("resolve", immediate([](CommandCall& call) -> Result<Json> {
                auto parts = string_list_argument(call, "paths");
                if (!parts) return parts.error();
                // The working folder is read on each call, after the arguments are checked, so a
                // bad argument is reported before any getcwd failure.
                auto cwd = working_folder();
                if (!cwd) return cwd.error();
                return Json(paths::resolve(*parts, *cwd));
              }));
  // The page has no use for the per-user base folders; none is known here.
  add_command("resolve_directory", immediate([](CommandCall& call) -> Result<Json> {
                // The command always fails. dump() writes the argument as JSON text, so 8 gives
                // "base directory 8 is not known on this system".
                const Json* directory = find_argument(call, "directory");
                return make_error("base directory " + (directory ? directory->dump() : std::string("(none)")) +
                                  " is not known on this system");
              }));
}

}  // namespace platform::plugins
