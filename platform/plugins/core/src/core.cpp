#include "platform/plugins/core.hpp"

#include <memory>

#include "platform/plugins/event.hpp"
#include "platform/plugins/path.hpp"

namespace platform {

std::vector<PluginPtr> make_core_plugins() {
  std::vector<PluginPtr> list;
  list.push_back(std::make_unique<plugins::AppPlugin>());
  list.push_back(std::make_unique<plugins::EventPlugin>());
  // Images, menus, resources and the web view's own commands are not offered by this shell;
  // the plugins stand so that their calls get a clear "not found".
  list.push_back(std::make_unique<plugins::EmptyPlugin>("image"));
  list.push_back(std::make_unique<plugins::EmptyPlugin>("menu"));
  list.push_back(std::make_unique<plugins::PathPlugin>());
  list.push_back(std::make_unique<plugins::EmptyPlugin>("resources"));
  list.push_back(std::make_unique<plugins::EmptyPlugin>("webview"));
  list.push_back(std::make_unique<plugins::WindowPlugin>());
  return list;
}

}  // namespace platform
