#include <strings.h>

#include "platform/plugins/fs.hpp"
#include "platform/plugins/path.hpp"

namespace platform::plugins {

namespace {

// Header names may arrive in any letter case.
const std::string* header(const CommandCall& call, std::string_view name) {
  for (const auto& [key, value] : call.headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

}  // namespace

FsPlugin::FsPlugin() {
  // Only writing is offered; the plugin's other commands answer "not found".
  add_command("write_file", Command{Command::Mode::Task, [this](CommandCall& call) { return write_file(call); }});
}

Result<Json> FsPlugin::write_file(CommandCall& call) {
  if (!call.raw_body) return make_error("command write_file: the file's bytes must be sent as the raw request body");
  const std::string* encoded = header(call, "path");
  if (!encoded) return make_error("command write_file: the header item path is missing");
  auto path = percent_decode(*encoded);
  if (!path) return make_error("command write_file: invalid percent-encoding in the path " + *encoded);

  const std::string* options_text = header(call, "options");
  auto options = parse_write_options(options_text ? *options_text : std::string_view());
  if (!options) return options.error();

  if (!scope_.is_allowed(*path)) return make_error("forbidden path: " + *path);

  // The scope judged the normalised path, so that is the one written: the kernel would
  // resolve ".." after following links, which the scope does not.
  auto written = write_file_bytes(scope_, paths::normalize(*path), call.raw, *options);
  if (!written) return make_error("failed to write bytes to file at path: " + *path + ": " + written.error().message);
  if (!*written) return make_error("forbidden path: " + *path);
  return Json(nullptr);
}

}  // namespace platform::plugins
