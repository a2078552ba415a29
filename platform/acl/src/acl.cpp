/*
 * Compiles glob patterns with GLib's GPatternSpec and checks command calls against the resolved
 * table. A key is looked up first in the denied table, then in the allowed one. Each allowed entry
 * is kept when its execution context admits the origin and one of its web view or window patterns
 * matches. AccessRules guards every lookup and both scope caches with one mutex, and check
 * resolves a key and reads the own-permissions flag under a single hold. GlobPattern owns its
 * compiled spec, duplicates it on copy and frees it on destruction.
 */
#include "platform/acl.hpp"

#include <glib.h>

#include <utility>

namespace platform {

namespace {

// With an explicit length, g_utf8_validate also fails on any NUL byte within it, so this rejects
// embedded NULs as well as malformed sequences.
bool valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

}  // namespace

// ---- GlobPattern ----

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  // GPatternSpec works on NUL-terminated UTF-8; anything else would be silently cut or misread.
  if (!valid_utf8(pattern)) {
    return make_error("glob pattern is not valid UTF-8");
  }
  // The std::string supplies the NUL-terminated text that g_pattern_spec_new reads, and is kept
  // for text() and error messages.
  std::string text(pattern);
  GPatternSpec* compiled = g_pattern_spec_new(text.c_str());
  if (compiled == nullptr) {
    return make_error("glob pattern \"" + text + "\" does not compile");
  }
  return GlobPattern(std::move(text), compiled);
}

GlobPattern::GlobPattern(const GlobPattern& other)
    : text_(other.text_), compiled_(other.compiled_ ? g_pattern_spec_copy(other.compiled_) : nullptr) {}

// The copy is made before this object is touched, so if copying the text throws, this object is
// left unchanged.
GlobPattern& GlobPattern::operator=(const GlobPattern& other) {
  if (this != &other) {
    GlobPattern copy(other);
    *this = std::move(copy);
  }
  return *this;
}

GlobPattern::GlobPattern(GlobPattern&& other) noexcept
    : text_(std::move(other.text_)), compiled_(std::exchange(other.compiled_, nullptr)) {}

// Frees this object's spec before taking the other's. The source is left with null, so its
// destructor frees nothing and its matches returns false.
GlobPattern& GlobPattern::operator=(GlobPattern&& other) noexcept {
  if (this != &other) {
    if (compiled_ != nullptr) g_pattern_spec_free(compiled_);
    text_ = std::move(other.text_);
    compiled_ = std::exchange(other.compiled_, nullptr);
  }
  return *this;
}

GlobPattern::~GlobPattern() {
  if (compiled_ != nullptr) g_pattern_spec_free(compiled_);
}

bool GlobPattern::matches(std::string_view text) const {
  // A moved-from pattern has a null spec and matches nothing.
  if (compiled_ == nullptr || !valid_utf8(text)) return false;
  // The matcher reads a NUL-terminated string; the label must not be cut short by an inner NUL.
  if (text.find('\0') != std::string_view::npos) return false;
  // An owned copy gives the NUL-terminated string the matcher reads; its length is passed as well.
  const std::string owned(text);
  return g_pattern_spec_match(compiled_, owned.size(), owned.c_str(), nullptr) != FALSE;
}

// ---- Entries ----

bool ExecutionContext::admits(const Origin& origin) const {
  // A local context admits only local origins. A remote one needs a remote origin whose URL
  // matches the pattern, and a remote context without a pattern admits nothing.
  if (kind == Kind::Local) return origin.kind == Origin::Kind::Local;
  return origin.kind == Origin::Kind::Remote && url.has_value() && url->matches(origin.url);
}

bool AllowedCommand::admits(std::string_view window_label, std::string_view webview_label,
                            const Origin& origin) const {
  // The context is checked first. Then web view patterns are tried before window patterns, and any
  // single match is enough, so an entry with no patterns admits nothing.
  if (!context.admits(origin)) return false;
  for (const auto& pattern : webviews) {
    if (pattern.matches(webview_label)) return true;
  }
  for (const auto& pattern : windows) {
    if (pattern.matches(window_label)) return true;
  }
  return false;
}

// ---- AccessRules ----

AccessRules::AccessRules() : lock_(std::make_unique<std::mutex>()) {}

// std::mutex cannot be moved, so it sits behind a unique_ptr. The defaulted moves below transfer
// that pointer and leave the source without a lock.
AccessRules::AccessRules(Catalogue catalogue, ResolvedTable table)
    : catalogue_(std::move(catalogue)), table_(std::move(table)), lock_(std::make_unique<std::mutex>()) {}

AccessRules::AccessRules(AccessRules&&) noexcept = default;
AccessRules& AccessRules::operator=(AccessRules&&) noexcept = default;
AccessRules::~AccessRules() = default;

std::optional<std::vector<AllowedCommand>> AccessRules::resolve_locked(std::string_view key,
                                                                       std::string_view window_label,
                                                                       std::string_view webview_label,
                                                                       const Origin& origin) const {
  // Both tables use std::less<std::string> without a transparent comparator, so lookups need a
  // std::string key.
  const std::string owned_key(key);
  // A denied key is refused before the allowed table is read, whatever entries either table holds.
  if (table_.denied.contains(owned_key)) return std::nullopt;
  const auto found = table_.allowed.find(owned_key);
  if (found == table_.allowed.end()) return std::nullopt;

  std::vector<AllowedCommand> kept;
  for (const auto& entry : found->second) {
    // Admitting entries are copied out, compiled patterns included, so the caller's list stays
    // usable after the lock is released.
    if (entry.admits(window_label, webview_label, origin)) kept.push_back(entry);
  }
  // An empty result is reported as nothing, so a present value always holds at least one entry.
  if (kept.empty()) return std::nullopt;
  return kept;
}

AccessRules::Decision AccessRules::check(std::string_view key, std::string_view window_label,
                                         std::string_view webview_label, const Origin& origin) const {
  std::lock_guard guard(*lock_);
  // The entries and the flag come from one hold of the lock, so they reflect the same state.
  return Decision{resolve_locked(key, window_label, webview_label, origin), table_.has_app_acl};
}

std::optional<std::vector<AllowedCommand>> AccessRules::resolve(std::string_view key, std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const Origin& origin) const {
  std::lock_guard guard(*lock_);
  return resolve_locked(key, window_label, webview_label, origin);
}

bool AccessRules::has_app_acl() const {
  std::lock_guard guard(*lock_);
  return table_.has_app_acl;
}

std::shared_ptr<const ScopePair> AccessRules::global_scope(std::string_view plugin) const {
  std::lock_guard guard(*lock_);
  // A cached pointer is returned as is, so repeated calls for one plugin yield the same object.
  if (auto cached = global_cache_.find(plugin); cached != global_cache_.end()) return cached->second;
  std::shared_ptr<const ScopePair> scope;
  if (auto found = table_.global_scopes.find(std::string(plugin)); found != table_.global_scopes.end()) {
    scope = std::make_shared<const ScopePair>(found->second);
  } else {
    // A plugin with no global scope gets empty lists, and that empty value is cached too.
    scope = std::make_shared<const ScopePair>();
  }
  global_cache_.emplace(std::string(plugin), scope);
  return scope;
}

std::shared_ptr<const ScopePair> AccessRules::command_scope(std::uint64_t id) const {
  std::lock_guard guard(*lock_);
  if (auto cached = command_cache_.find(id); cached != command_cache_.end()) return cached->second;
  auto found = table_.command_scopes.find(id);
  // Unknown ids are not cached, so each call for them searches the table again and returns null.
  if (found == table_.command_scopes.end()) return nullptr;
  auto scope = std::make_shared<const ScopePair>(found->second);
  command_cache_.emplace(id, scope);
  return scope;
}

}  // namespace platform
