#pragma once
// The "fs" plugin: writes byte buffers to files that its run-time scope admits.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"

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

// Writes `data` to `path`. Unless appending, the bytes go to a new file beside the target and
// replace it only once all of them are written and flushed, so a failed write leaves the
// earlier file as it was. On failure the answer is the system's error text.
Status write_file_bytes(const std::string& path, std::span<const std::uint8_t> data, const WriteOptions& options);

class FsPlugin final : public Plugin {
 public:
  FsPlugin();
  std::string name() const override { return "fs"; }

  FsScope& scope() { return scope_; }
  const FsScope& scope() const { return scope_; }

 private:
  Result<Json> write_file(CommandCall& call);

  FsScope scope_;
};

}  // namespace platform::plugins
