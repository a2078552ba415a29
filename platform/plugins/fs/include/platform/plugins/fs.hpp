#pragma once
// The "fs" plugin: writes byte buffers to files that its run-time scope admits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"
#include "platform/plugins/fs_parts.hpp"

namespace platform::plugins {

// The paths the page may write to in this run. It starts empty and only grows (the folder
// picker adds what the user chose). Safe to use from any thread.
//
// Paths are compared after lexical normalisation ("." and ".." components, repeated and
// trailing separators), so none of these reaches outside an admitted folder. A path is admitted
// only when its real location agrees too: the real folder that holds it (symbolic links
// resolved) must be admitted by the real locations of the entries, taken when they were added.
// A symbolic link inside an admitted folder therefore does not open the place it points to.
class FsScope {
 public:
  // The folder itself and, when not recursive, every entry directly inside it; when recursive,
  // everything below it.
  void allow_directory(const std::string& path, bool recursive);
  void allow_file(const std::string& path);

  // Only absolute paths can be admitted.
  bool is_allowed(const std::string& path) const;

  // Whether a file may be written under `name` directly inside the folder whose real location
  // (every link resolved) is `real_folder`: the folder is an admitted one, or lies below one
  // admitted with everything under it, or the file itself was admitted.
  bool admits_entry_in(const std::string& real_folder, const std::string& name) const;

 private:
  enum class Kind { File, Directory, Tree };
  struct Entry {
    Kind kind;
    std::string lexical;  // normalised as given
    std::string real;     // symbolic links resolved when added, or the lexical form
  };
  void add(const std::string& path, Kind kind);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Decodes "%XX" escapes. Nothing for a "%" not followed by two hexadecimal digits, or for
// a result that is not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

struct WriteOptions {
  bool create = true;       // create the file when it is missing
  bool create_new = false;  // fail when the file exists
  bool append = false;      // add to the end instead of replacing the content
  std::optional<std::uint32_t> mode;  // permission bits of a file created by the write
};

// Reads the write options a page sends as JSON text ({"append", "create", "createNew",
// "mode"}). Text that is not a JSON object gives the defaults; a member of the wrong type is
// an error.
Result<WriteOptions> parse_write_options(std::string_view text);

// Writes `data` to `path`, a normalised absolute path. Its folder is opened once and judged by
// where it really leads; everything after that happens relative to that folder, so swapping
// the folder for a link half way through sends nothing elsewhere. Unless appending, the bytes
// go to a new hidden file in the folder and replace the target only once all of them are
// written and flushed, so a failed write leaves the earlier file as it was; temporary files
// that writes of the same name left behind when they were cut short are removed. Only regular
// files with a single link are appended to or replaced (a link in the target's place is
// replaced, never followed), without ever blocking on what is opened; the permission bits
// asked for are applied without set-user-ID, set-group-ID and sticky bits, less the umask.
// Gives true once written, false when the folder lies outside the scope, or the system's error.
Result<bool> write_file_bytes(const FsScope& scope, const std::string& path, std::span<const std::uint8_t> data,
                              const WriteOptions& options);

// How much the plugin holds of files that arrive in parts (see PartialWrites).
struct FsLimits {
  // The largest file, as large as one request body may be.
  std::size_t largest_file = std::size_t{1} << 30;
  // All unfinished transfers together: one largest file, whatever the page sends.
  std::size_t transfer_budget = std::size_t{1} << 30;
  std::chrono::steady_clock::duration abandoned_after = PartialWrites::kAbandonedAfter;
};

class FsPlugin final : public Plugin {
 public:
  explicit FsPlugin(FsLimits limits = {});
  std::string name() const override { return "fs"; }

  // A window's page that is gone (reloaded, navigated, its process ended) or a window closed
  // takes its unfinished transfers with it.
  void on_window_event(AppHandle& app, const WindowPtr& window, const WindowEvent& event) override;

  FsScope& scope() { return scope_; }
  const FsScope& scope() const { return scope_; }

 private:
  Result<Json> write_file(CommandCall& call);

  FsScope scope_;
  PartialWrites parts_;
};

}  // namespace platform::plugins
