/*
 * Builds the permission catalogue and the resolved access table from constant generated data whose
 * lists are Ranges (begin, count) into flat pools of name and JSON texts. The helpers turn one
 * range into owned strings, parsed JSON values or compiled glob patterns. build_catalogue walks
 * the manifests, each owning a slice of permission rows and of set rows. build_table builds the
 * allowed and denied command tables, whose keys list template indices, and then the global scopes.
 * The first JSON text or pattern that fails stops the build, and its error is returned.
 */
#include "ostrel/literal_acl.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ostrel::literal {

namespace {

using platform::Json;

// Copies each text of the range into an owned string. The range must lie inside the pool (begin +
// count no larger than its size). present is not consulted here.
std::vector<std::string> texts(std::span<const std::string_view> pool, Range range) {
  std::vector<std::string> out;
  out.reserve(range.count);
  for (std::string_view text : pool.subspan(range.begin, range.count)) out.emplace_back(text);
  return out;
}

// The parser is told not to throw, so a bad text gives a discarded value instead. The first such
// text ends the loop with an error that quotes it.
platform::Result<std::vector<Json>> json_values(std::span<const std::string_view> pool, Range range) {
  std::vector<Json> out;
  out.reserve(range.count);
  for (std::string_view text : pool.subspan(range.begin, range.count)) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      return platform::make_error("compiled-in scope value is not JSON: " + std::string(text));
    }
    out.push_back(std::move(value));
  }
  return out;
}

platform::Result<std::optional<std::vector<Json>>> optional_json_values(std::span<const std::string_view> pool,
                                                                         Range range) {
  // An absent list becomes an empty optional. A present list with count 0 becomes an engaged
  // optional holding an empty vector, so the two cases stay distinct.
  if (!range.present) return std::optional<std::vector<Json>>{};
  auto values = json_values(pool, range);
  if (!values.ok()) return values.error();
  return std::optional<std::vector<Json>>{std::move(values.value())};
}

// Each text is compiled on its own. The error names the failing pattern and the compiler's reason.
platform::Result<std::vector<platform::GlobPattern>> patterns(std::span<const std::string_view> pool, Range range) {
  std::vector<platform::GlobPattern> out;
  out.reserve(range.count);
  for (std::string_view text : pool.subspan(range.begin, range.count)) {
    auto pattern = platform::GlobPattern::compile(text);
    if (!pattern.ok()) {
      return platform::make_error("the window pattern \"" + std::string(text) +
                                  "\" does not compile: " + pattern.error().message);
    }
    out.push_back(std::move(pattern.value()));
  }
  return out;
}

platform::Result<platform::AllowedCommand> make_entry(const TableData& data, const EntryLit& lit) {
  platform::AllowedCommand entry;
  // A local entry keeps the default-constructed context. Only a remote entry compiles its URL
  // pattern, and that is the only use of lit.url.
  if (lit.remote) {
    auto url = platform::GlobPattern::compile(lit.url);
    if (!url.ok()) {
      return platform::make_error("the remote URL pattern \"" + std::string(lit.url) +
                                  "\" does not compile: " + url.error().message);
    }
    entry.context = platform::ExecutionContext::remote(std::move(url.value()));
  }
  auto windows = patterns(data.names, lit.windows);
  if (!windows.ok()) return windows.error();
  entry.windows = std::move(windows.value());
  auto webviews = patterns(data.names, lit.webviews);
  if (!webviews.ok()) return webviews.error();
  entry.webviews = std::move(webviews.value());
  return entry;
}

platform::Result<platform::CommandTable> make_table(const TableData& data, std::span<const KeyLit> keys) {
  platform::CommandTable table;
  for (const KeyLit& key : keys) {
    std::vector<platform::AllowedCommand> entries;
    entries.reserve(key.entries.count);
    // Each ref indexes the template rows, and make_entry compiles the template anew for every
    // reference. Two keys sharing a template therefore each get their own compiled patterns.
    for (std::uint32_t ref : data.refs.subspan(key.entries.begin, key.entries.count)) {
      auto entry = make_entry(data, data.templates[ref]);
      if (!entry.ok()) return entry.error();
      entries.push_back(std::move(entry.value()));
    }
    // If the same key appeared twice, its later entries would replace the earlier ones.
    table.insert_or_assign(std::string(key.key), std::move(entries));
  }
  return table;
}

}  // namespace

platform::Result<platform::Catalogue> build_catalogue(const CatalogueData& data) {
  platform::Catalogue catalogue;
  for (const ManifestLit& m : data.manifests) {
    platform::Manifest manifest;
    if (m.has_default) {
      // The default set always takes the identifier "default", whatever the manifest's own rows
      // hold.
      manifest.default_set =
          platform::PermissionSet{"default", std::string(m.default_description), texts(data.names, m.default_members)};
    }
    // The manifest's slice of permission rows. Its order matters only for which row wins if an
    // identifier repeats, because insert_or_assign keeps the last one.
    for (const PermissionLit& p : data.permissions.subspan(m.permissions.begin, m.permissions.count)) {
      platform::Permission permission;
      permission.identifier = std::string(p.identifier);
      permission.commands_allowed = texts(data.names, p.allow);
      permission.commands_denied = texts(data.names, p.deny);
      if (p.has_description) permission.description = std::string(p.description);
      // Scope lists are optional here, unlike the global scopes below. A permission without a
      // scope list keeps an empty optional.
      auto allow = optional_json_values(data.json, p.scope_allow);
      if (!allow.ok()) return allow.error();
      permission.scope_allow = std::move(allow.value());
      auto deny = optional_json_values(data.json, p.scope_deny);
      if (!deny.ok()) return deny.error();
      permission.scope_deny = std::move(deny.value());
      manifest.permissions.insert_or_assign(std::string(p.identifier), std::move(permission));
    }
    // Each set row carries its own identifier both as the map key and inside the PermissionSet.
    for (const SetLit& s : data.sets.subspan(m.sets.begin, m.sets.count)) {
      manifest.permission_sets.insert_or_assign(
          std::string(s.identifier),
          platform::PermissionSet{std::string(s.identifier), std::string(s.description), texts(data.names, s.members)});
    }
    catalogue.insert_or_assign(std::string(m.key), std::move(manifest));
  }
  return catalogue;
}

platform::Result<platform::ResolvedTable> build_table(const TableData& data) {
  platform::ResolvedTable table;
  auto allowed = make_table(data, data.allowed);
  if (!allowed.ok()) return allowed.error();
  table.allowed = std::move(allowed.value());
  auto denied = make_table(data, data.denied);
  if (!denied.ok()) return denied.error();
  table.denied = std::move(denied.value());
  // Global scopes read both lists with json_values, so each is always present. A Range marked
  // absent would still be read by begin and count.
  for (const ScopeLit& s : data.global_scopes) {
    auto allow = json_values(data.json, s.allow);
    if (!allow.ok()) return allow.error();
    auto deny = json_values(data.json, s.deny);
    if (!deny.ok()) return deny.error();
    table.global_scopes.insert_or_assign(std::string(s.plugin),
                                         platform::ScopePair{std::move(allow.value()), std::move(deny.value())});
  }
  // The flag is copied as generated; nothing here derives it from the tables.
  table.has_app_acl = data.has_app_acl;
  return table;
}

}  // namespace ostrel::literal
