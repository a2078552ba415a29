// The "app" plugin: the application's identity as the compiled-in context holds it.
#include <string>

#include "platform/context.hpp"
#include "platform/plugins/core.hpp"

namespace platform::plugins {

namespace {

// Builds major.minor.patch, then adds "-pre" and "+build" only when those parts are non-empty. For
// example, {1, 1, 2, "rc.1", "7"} gives "1.1.2-rc.1+7", and with both parts empty it gives
// "1.1.2".
std::string version_text(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

}  // namespace

AppPlugin::AppPlugin() {
  // Wraps a reader of the context in an immediate command. The context is fetched through app_ on
  // each call, so the answer always reflects the context as it is then, not as it was at
  // construction.
  auto from_context = [this](auto read) {
    return Command{Command::Mode::Immediate, [this, read](CommandCall&) -> Result<Json> {
                     // Before setup, app_ is null, so the command answers with an error instead.
                     if (!app_) return make_error("the app plugin is not set up");
                     return Json(read(app_->context()));
                   }};
  };
  add_command("name", from_context([](const Context& c) { return c.package_info.name; }));
  add_command("version", from_context([](const Context& c) { return version_text(c.package_info.version); }));
  add_command("identifier", from_context([](const Context& c) { return c.config.identifier; }));
  // Needs no context, so it answers even before setup.
  add_command("shell_version", Command{Command::Mode::Immediate,
                                       [](CommandCall&) -> Result<Json> { return Json(kShellVersion); }});
}

Status AppPlugin::setup(AppHandle& app) {
  app_ = &app;
  return ok_status();
}

}  // namespace platform::plugins
