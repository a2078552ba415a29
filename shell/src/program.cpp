// The program's own choices: which plugins it registers, with which settings, and where its
// application context comes from.
#include <pthread.h>

#include <memory>

#include "ostrel/app_context.hpp"
#include "platform/plugins/dialog.hpp"
#include "platform/plugins/fs.hpp"
#include "platform/plugins/opener.hpp"
#include "platform/plugins/os.hpp"
#include "platform/window_state.hpp"
#include "startup.hpp"

namespace ostrel {

StartupDeps program_deps() {
  StartupDeps deps;
  deps.create_thread = &pthread_create;
  deps.generate_context = [] { return generate_app_context(); };
  deps.plugins = [] {
    std::vector<platform::PluginPtr> plugins;
    plugins.push_back(std::make_unique<platform::plugins::OpenerPlugin>(/*open_links=*/true));
    plugins.push_back(std::make_unique<platform::plugins::DialogPlugin>());
    plugins.push_back(std::make_unique<platform::plugins::FsPlugin>());
    plugins.push_back(std::make_unique<platform::plugins::OsPlugin>());
    plugins.push_back(platform::WindowStateBuilder().build());
    return plugins;
  };
  // The page is the whole application: the engine's browser items (Reload, Back, Open Image in
  // New Window…) have no place in it, and Reload would drop every picture without asking.
  deps.web_view.context_menu = platform::ContextMenu::EditingOnly;
  return deps;
}

}  // namespace ostrel
