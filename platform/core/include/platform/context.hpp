#pragma once
// The application context: every compiled-in value the shell needs, built once at start-up
// and handed to the shell by value.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/acl.hpp"
#include "platform/assets.hpp"
#include "platform/config.hpp"

namespace platform {

enum class IsolationPattern { Plain };

class Context {
 public:
  Config config;
  PackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> app_icon;
  Image default_window_icon;
  AccessRules access_rules;
  std::unique_ptr<Assets> assets;
  std::vector<std::string> plugin_global_api_scripts;
  IsolationPattern pattern = IsolationPattern::Plain;
};

}  // namespace platform
