/*
 * Collects an app's plugins and web view options, and draws a fresh invoke key when the builder is
 * constructed.
 */
#include <algorithm>

#include "platform/app.hpp"

namespace platform {

AppBuilder::AppBuilder() : invoke_key_(generate_invoke_key()) {}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(PluginPtr plugin) {
  const std::string name = plugin->name();
  // A plugin with the same name as an earlier one replaces it: the old entry is removed first, so
  // the newcomer goes to the end of the order.
  std::erase_if(plugins_, [&](const PluginPtr& p) { return p->name() == name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::web_view_options(WebViewOptions options) {
  web_view_options_ = options;
  return *this;
}

}  // namespace platform
