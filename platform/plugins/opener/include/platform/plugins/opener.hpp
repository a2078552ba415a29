#pragma once
// The "opener" plugin: opens links in the user's default application, within its global scope.
#include <functional>
#include <string>
#include <string_view>

#include "platform/plugin.hpp"

namespace platform::plugins {

// "*" stands for any run of characters (none included); every other character for itself.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Admitted when no deny value and some allow value matches. Scope values are {"url": pattern};
// any other value matches nothing.
bool url_admitted(const ScopeLists& scope, std::string_view url);

class OpenerPlugin final : public Plugin {
 public:
  // Hands a URL to the system. The default asks GIO for the URI's default application.
  using Launcher = std::function<Status(const std::string& url)>;

  // With `open_links`, pages get the link-opening script: a link meant for a new window
  // (target "_blank", or control or shift held) with an http, https, mailto or tel address
  // opens in the default application instead of the web view.
  explicit OpenerPlugin(bool open_links = false, Launcher launcher = {});

  std::string name() const override { return "opener"; }
  Status setup(AppHandle& app) override;
  std::string init_script() const override;

 private:
  Result<Json> open_url(CommandCall& call);

  bool open_links_;
  Launcher launcher_;
  AppHandle* app_ = nullptr;
};

}  // namespace platform::plugins
