#pragma once
// The application context of Ostrel, generated when the program is built from
// shell/config/app.json (configuration record), shell/capabilities/ (grant lists) and the
// permission manifests of the shell and its plugins. Nothing here reads a file at run time.
#include <string_view>

#include "ostrel/app_acl.hpp"
#include "platform/config.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace ostrel {

// Builds the whole context: configuration record, package information, default window icon,
// access rules and the embedded asset table's handle. Fails only when a compiled-in value does
// not parse (the development server URL, the version, a window pattern of the access rules);
// the error names the value and why it failed. Call it once, on the context thread.
platform::Result<platform::Context> generate_app_context();

// The configuration record alone (for tests).
platform::Result<platform::Config> generated_config();

// Parses an absolute URL; gives its normalised text or why it does not parse.
platform::Result<std::string> parse_url(std::string_view text);

}  // namespace ostrel
