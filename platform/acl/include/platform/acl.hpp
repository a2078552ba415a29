#pragma once
// Access rules of the command channel: the permission catalogue the program was built with,
// and the resolved table that decides which command keys a page may call.
//
// The catalogue and the table are computed when the program is built (tools/gen_context) and
// constructed from literal data at start-up; nothing here changes them afterwards. The
// dispatch check asks `AccessRules::check` for every call.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

typedef struct _GPatternSpec GPatternSpec;

namespace platform {

// ---- The permission catalogue ----
// Every map is ordered by key in byte order (std::string compares as unsigned bytes).

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::string> description;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;  // above zero when present
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Member names in declared order: a bare identifier names an entry of the same manifest,
  // one with ":" a full identifier ("core:window:default") of another manifest.
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;  // identifier "default"; never in permission_sets
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<Json> global_scope_schema;
};

// Manifest key ("core", "core:window", "fs", ...) to manifest.
using Catalogue = std::map<std::string, Manifest>;

// ---- Compiled patterns ----

// A glob pattern ("*" any run of characters, "?" one character), compiled once. Matches whole
// UTF-8 texts; a pattern without wildcards matches only itself. Each copy holds its own compiled form.
class GlobPattern {
 public:
  // Fails for texts that are not valid UTF-8 (embedded NULs included).
  static Result<GlobPattern> compile(std::string_view pattern);

  GlobPattern(const GlobPattern& other);
  GlobPattern& operator=(const GlobPattern& other);
  GlobPattern(GlobPattern&& other) noexcept;
  GlobPattern& operator=(GlobPattern&& other) noexcept;
  ~GlobPattern();

  // False for texts that are not valid UTF-8.
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  GlobPattern(std::string text, GPatternSpec* compiled) : text_(std::move(text)), compiled_(compiled) {}
  std::string text_;
  GPatternSpec* compiled_ = nullptr;
};

// ---- The resolved table ----

// Where a call came from: a page of the shell's local origin, or a remote page with its URL.
struct Origin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // remote only

  static Origin local() { return {}; }
  static Origin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

// Which pages an entry admits: local ones, or remote ones whose URL matches `url`.
struct ExecutionContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<GlobPattern> url;  // remote only

  static ExecutionContext local() { return {}; }
  static ExecutionContext remote(GlobPattern url) { return {Kind::Remote, std::move(url)}; }

  bool admits(const Origin& origin) const;
};

// One allowed (or denied) entry of a command key. Each entry owns its compiled patterns.
struct AllowedCommand {
  ExecutionContext context;
  std::vector<GlobPattern> windows;   // matched against the calling window's label
  std::vector<GlobPattern> webviews;  // matched against the calling web view's label
  std::optional<std::uint64_t> scope_id;

  // The context admits the origin, and some web view pattern or some window pattern matches.
  bool admits(std::string_view window_label, std::string_view webview_label, const Origin& origin) const;
};

struct ScopePair {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// Command key ("plugin:fs|write_file") to its entries; every list is non-empty.
using CommandTable = std::map<std::string, std::vector<AllowedCommand>>;

struct ResolvedTable {
  CommandTable allowed;
  CommandTable denied;  // a key held here is refused whatever its entries say
  std::map<std::uint64_t, ScopePair> command_scopes;
  std::map<std::string, ScopePair> global_scopes;  // plugin name to its scope
  // The application declares permissions of its own: keys without "plugin:" are checked too.
  bool has_app_acl = false;
};

// ---- The access rules ----

// Built once, then shared by every thread of the shell behind one lock. Movable (the
// application context travels by value); a moved-from value may only be assigned or destroyed.
class AccessRules {
 public:
  AccessRules();  // admits nothing
  AccessRules(Catalogue catalogue, ResolvedTable table);
  AccessRules(AccessRules&&) noexcept;
  AccessRules& operator=(AccessRules&&) noexcept;
  ~AccessRules();

  // What the dispatch check needs from one look at the rules.
  struct Decision {
    // The admitting entries, copied out of the table; nothing when the key is not admitted.
    std::optional<std::vector<AllowedCommand>> entries;
    bool has_app_acl = false;
  };

  // Resolves the key and reads the own-permissions flag under one hold of the lock.
  Decision check(std::string_view key, std::string_view window_label, std::string_view webview_label,
                 const Origin& origin) const;

  // The entries of `key` that admit the call, or nothing: a denied key, a key missing from the
  // allowed table, or no entry whose context and patterns match.
  std::optional<std::vector<AllowedCommand>> resolve(std::string_view key, std::string_view window_label,
                                                     std::string_view webview_label, const Origin& origin) const;

  bool has_app_acl() const;

  // A plugin's global scope (empty lists when it has none). Cached on first use; the shared
  // value stays valid however long the caller keeps it.
  std::shared_ptr<const ScopePair> global_scope(std::string_view plugin) const;

  // The command scope of `id`, or nothing when the table holds no such scope.
  std::shared_ptr<const ScopePair> command_scope(std::uint64_t id) const;

  // Never change after construction, so they are read without the lock.
  const Catalogue& catalogue() const { return catalogue_; }
  const ResolvedTable& table() const { return table_; }

 private:
  std::optional<std::vector<AllowedCommand>> resolve_locked(std::string_view key, std::string_view window_label,
                                                            std::string_view webview_label,
                                                            const Origin& origin) const;

  Catalogue catalogue_;
  ResolvedTable table_;
  std::unique_ptr<std::mutex> lock_;
  // Typed-scope caches, filled under the lock as plugins ask.
  mutable std::map<std::string, std::shared_ptr<const ScopePair>, std::less<>> global_cache_;
  mutable std::map<std::uint64_t, std::shared_ptr<const ScopePair>> command_cache_;
};

}  // namespace platform
