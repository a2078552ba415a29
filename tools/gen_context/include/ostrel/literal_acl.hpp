#pragma once
// The shapes of the generated literal data from which the permission catalogue and the resolved
// table are built at start-up. Lists are ranges into flat arrays of texts, so the data is
// constant and the builder makes every owned text exactly once.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/acl.hpp"
#include "platform/result.hpp"

namespace ostrel::literal {

struct Range {
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
  bool present = true;  // false: an absent optional list
};

struct PermissionLit {
  std::string_view identifier;
  Range allow;  // into names
  Range deny;   // into names
  bool has_description = false;
  std::string_view description;
  Range scope_allow;  // into json
  Range scope_deny;   // into json
};

struct SetLit {
  std::string_view identifier;
  std::string_view description;
  Range members;  // into names
};

struct ManifestLit {
  std::string_view key;
  bool has_default = false;
  std::string_view default_description;
  Range default_members;  // into names
  Range permissions;      // into the permission rows, in identifier order
  Range sets;             // into the set rows, in identifier order
};

struct EntryLit {
  bool remote = false;
  std::string_view url;  // remote only: the URL pattern
  Range windows;         // into names
  Range webviews;        // into names
};

struct KeyLit {
  std::string_view key;
  Range entries;  // into the entry references
};

struct ScopeLit {
  std::string_view plugin;
  Range allow;  // into json
  Range deny;   // into json
};

struct CatalogueData {
  std::span<const std::string_view> names;
  std::span<const std::string_view> json;
  std::span<const PermissionLit> permissions;
  std::span<const SetLit> sets;
  std::span<const ManifestLit> manifests;
};

struct TableData {
  std::span<const std::string_view> names;
  std::span<const std::string_view> json;
  std::span<const EntryLit> templates;   // distinct entries
  std::span<const std::uint32_t> refs;   // one template index per entry
  std::span<const KeyLit> allowed;
  std::span<const KeyLit> denied;
  std::span<const ScopeLit> global_scopes;
  bool has_app_acl = false;
};

platform::Result<platform::Catalogue> build_catalogue(const CatalogueData& data);

// Compiles every entry's patterns afresh; fails when one does not compile.
platform::Result<platform::ResolvedTable> build_table(const TableData& data);

}  // namespace ostrel::literal
