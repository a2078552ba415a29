#pragma once
// The permission catalogue and the resolved access table of Ostrel, generated when the program
// is built from the permission manifests and the grant lists (shell/capabilities/).
#include "platform/acl.hpp"
#include "platform/result.hpp"

namespace ostrel {

// Builds the catalogue from its literal data: every text an owned copy.
platform::Result<platform::Catalogue> generated_catalogue();

// Builds the resolved table; each entry compiles its own window patterns, which fails only
// when a pattern does not compile.
platform::Result<platform::ResolvedTable> generated_resolved_table();

}  // namespace ostrel
