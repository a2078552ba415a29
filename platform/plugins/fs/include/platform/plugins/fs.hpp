#pragma once
// The "fs" plugin: writes byte buffers to files that its run-time scope admits for writing, and
// reads files that it admits for reading.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"
#include "platform/plugins/fs_parts.hpp"

namespace platform::plugins {

// The paths the page may write to or read in this run. It starts empty and only grows: the folder
// picker adds what the user chose, for writing and reading; files dropped on a window are added
// for reading only, so that nothing the page does can overwrite a user's originals. Safe to use
// from any thread.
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
  // For reading only: a file by itself, or a folder with everything below it (what the path
  // is, links followed, decides which). A path that does not exist admits nothing.
  void allow_read(const std::string& path);

  // Whether the path may be written. Only absolute paths can be admitted.
  bool is_allowed(const std::string& path) const;

  // Whether the path may be read, judged by its name alone: what is opened under it must then
  // really lie in the scope too (admits_real_read).
  bool is_readable(const std::string& path) const;
  // Whether a file whose real location (every link resolved) is `real_path` may be read.
  bool admits_real_read(const std::string& real_path) const;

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
    bool writable = true;
  };
  void add(const std::string& path, Kind kind, bool writable);
  std::vector<Entry> snapshot() const;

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

// A file replaced by bytes that come in several steps: they go to a new hidden file beside the
// target, judged and handled as write_file_bytes does, which takes the target's place only when
// finished. Until then the earlier file stays as it was, and a replacement let go of unfinished
// takes its temporary file with it. The options must not ask to append.
class FileReplacement {
 public:
  // Opens the target's folder, judges it against the scope and makes the temporary file; gives
  // nothing when the folder lies outside the scope. Whether the target may be replaced (its kind,
  // the options' create and createNew) is judged when finishing, against the target as it is then.
  static Result<std::optional<FileReplacement>> start(const FsScope& scope, const std::string& path,
                                                      const WriteOptions& options);
  FileReplacement(FileReplacement&&) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  // Adds bytes to the end of what is written so far.
  Status append(std::span<const std::uint8_t> data);
  // Flushes the bytes to the disk and gives the file the target's name.
  Status finish();

 private:
  struct State;
  explicit FileReplacement(std::unique_ptr<State> state);
  friend Result<bool> write_file_bytes(const FsScope&, const std::string&, std::span<const std::uint8_t>,
                                       const WriteOptions&);
  std::unique_ptr<State> state_;
};

// How much the plugin holds of files that arrive in parts (see PartialWrites).
struct FsLimits {
  // The largest file, as large as one request body may be.
  std::size_t largest_file = std::size_t{1} << 30;
  // All unfinished transfers together: one largest file, whatever the page sends.
  std::size_t transfer_budget = std::size_t{1} << 30;
  std::chrono::steady_clock::duration abandoned_after = PartialWrites::kAbandonedAfter;
};

// Reads the regular file at `path`, a normalised absolute path, when the scope admits reading
// it. What the name leads to is opened without side effects first (no blocking on a FIFO, nothing
// done to a device) and judged by where it really lies, links resolved, before a byte is read; a
// link swapped in that leads out of the scope opens nothing. Gives the bytes, nothing when the
// file lies outside the scope, or the system's error. A file larger than `limit` is refused.
Result<std::optional<std::vector<std::uint8_t>>> read_file_bytes(const FsScope& scope, const std::string& path,
                                                                 std::size_t limit);

class FsPlugin final : public Plugin {
 public:
  explicit FsPlugin(FsLimits limits = {});
  std::string name() const override { return "fs"; }
  // Files dropped on a window become readable, never writable.
  void on_drag_event(AppHandle& app, const WindowPtr& window, const DragEvent& event) override;

  // A window's page that is gone (reloaded, navigated, its process ended) or a window closed
  // takes its unfinished transfers with it.
  void on_window_event(AppHandle& app, const WindowPtr& window, const WindowEvent& event) override;

  FsScope& scope() { return scope_; }
  const FsScope& scope() const { return scope_; }

 private:
  Result<Json> write_file(CommandCall& call);
  Result<Json> read_file(CommandCall& call);

  FsScope scope_;
  std::size_t largest_file_;
  PartialWrites parts_;
};

}  // namespace platform::plugins
