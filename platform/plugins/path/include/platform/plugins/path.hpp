#pragma once
// Lexical path operations on "/"-separated paths, and the "path" plugin that offers them to the
// page. Nothing here touches the file system except `resolve`, which reads the working folder.
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"

namespace platform::plugins {

namespace paths {

// Collapses repeated separators, drops "." components and a trailing separator, and resolves
// ".." against the component before it. A ".." that would climb above the root is dropped;
// leading ".." of a relative path are kept. The empty path normalises to ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalised; "." when every part is empty.
std::string join(const std::vector<std::string>& parts);

bool is_absolute(std::string_view path);

// The folder part: "/a/b" gives "/a", "b" gives ".", "/" gives "/".
std::string dirname(std::string_view path);

// The last component ("" for "/"); `ext`, when it ends the name and is not all of it, is cut off.
std::string basename(std::string_view path, std::string_view ext = {});

// The extension of the last component without its dot; "" when it has none (".bashrc" has none).
std::string extname(std::string_view path);

// The parts applied in turn to `cwd` (an absolute part starts over), then normalised.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

}  // namespace paths

// The "path" plugin: basename, dirname, extname, is_absolute, join, normalize, resolve and
// resolve_directory. They complete at once, on the UI thread.
class PathPlugin final : public Plugin {
 public:
  PathPlugin();
  std::string name() const override { return "path"; }
};

}  // namespace platform::plugins
