// The write path of the "fs" plugin.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "descriptors.hpp"
#include "platform/plugins/fs.hpp"
#include "platform/plugins/path.hpp"

namespace platform::plugins {

namespace {

using fs_detail::FileDescriptor;
using fs_detail::system_error;

Error refusal(const char* why) { return make_error(why); }

// The picked folder, opened once for the whole write: every file below is created, written,
// renamed and removed relative to this descriptor, so a folder swapped for a link (or moved)
// half way through cannot send any of it elsewhere.
class Folder {
 public:
  static Result<Folder> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) {
      // The folder's own name is a link (a user may pick one): follow it once. Where the
      // descriptor really leads is what the scope then judges.
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return system_error(errno);
    return Folder(fd);
  }
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&&) = delete;
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Where the descriptor leads now, with every link resolved.
  std::optional<std::string> real_path() const { return fs_detail::real_path_of(fd_); }

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_;
};

// Removes the temporary file unless the write went through.
class TemporaryFile {
 public:
  TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  TemporaryFile(TemporaryFile&& other) noexcept
      : folder_(other.folder_), name_(std::exchange(other.name_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void keep() { name_.clear(); }

 private:
  int folder_;
  std::string name_;
};

Status write_all(int fd, std::span<const std::uint8_t> data) {
  constexpr std::size_t kChunk = std::size_t(1) << 30;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), std::min(data.size(), kChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    data = data.subspan(std::size_t(n));
  }
  return ok_status();
}

Status sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return system_error(errno);
  }
  return ok_status();
}

std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Temporary files are named "." + the target's name (at most 200 bytes of it, within the usual
// 255-byte limit of one component) + "." + 16 hexadecimal digits + ".tmp".
std::string temporary_stem(const std::string& name) { return "." + name.substr(0, 200) + "."; }

bool is_temporary_of(const std::string& entry, const std::string& stem) {
  constexpr std::size_t kDigits = 16;
  static constexpr std::string_view kEnd = ".tmp";
  if (entry.size() != stem.size() + kDigits + kEnd.size() || !entry.starts_with(stem) || !entry.ends_with(kEnd)) {
    return false;
  }
  for (std::size_t i = stem.size(); i < stem.size() + kDigits; ++i) {
    const char c = entry[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A temporary file of a write in progress is locked by its writer for as long as the write
// runs; the lock goes with the writer, however it ends. Taking the lock and sweeping the folder
// are serialised within this process, so a sweep never finds a file its creator has not locked
// yet.
std::mutex& temporaries_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Removes temporary files that earlier writes of `name` left in the folder when they were cut
// short (the process killed half way through a large picture). Only regular files of our own
// naming pattern whose writer is gone are touched; anything else stays as it is.
void remove_stale_temporaries(int folder, const std::string& name) {
  const std::string stem = temporary_stem(name);
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temporary_of(entry->d_name, stem)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(dir);

  std::lock_guard lock(temporaries_mutex());
  for (const std::string& candidate : candidates) {
    FileDescriptor fd(::openat(folder, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a write in progress
    ::unlinkat(folder, candidate.c_str(), 0);
  }
}

// A new, empty, locked file in the folder: hidden, uniquely named, created exclusively.
Result<std::pair<TemporaryFile, FileDescriptor>> create_temporary(int folder, const std::string& name, mode_t mode) {
  const std::string stem = temporary_stem(name);
  std::lock_guard lock(temporaries_mutex());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + random_suffix() + ".tmp";
    FileDescriptor fd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() >= 0) {
      TemporaryFile temporary(folder, std::move(candidate));
      while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return system_error(errno);
      }
      return std::make_pair(std::move(temporary), std::move(fd));
    }
    if (errno != EEXIST && errno != EINTR) return system_error(errno);
  }
  return system_error(EEXIST);
}

// The page may ask for permission bits, never for set-user-ID, set-group-ID or sticky ones.
mode_t permission_bits(const WriteOptions& options) { return options.mode.value_or(0644) & 0777; }

// Only a plain file with no other name is ever written into or replaced: a FIFO or a device
// would block the write or act on something else, and a file with another hard link would
// carry the bytes to wherever that other name lies.
Status check_target(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (S_ISLNK(st.st_mode)) return ok_status();  // replaced, never followed
  if (!S_ISREG(st.st_mode)) return refusal("not a regular file");
  if (st.st_nlink != 1) return refusal("the file has other hard links");
  return ok_status();
}

Status append_to(int folder, const std::string& name, std::span<const std::uint8_t> data, const WriteOptions& options) {
  struct stat before {};
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto s = check_target(before); !s) return s;
  } else if (errno != ENOENT) {
    return system_error(errno);
  }
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (options.create || options.create_new) flags |= O_CREAT;
  if (options.create_new) flags |= O_EXCL;
  FileDescriptor fd(::openat(folder, name.c_str(), flags, permission_bits(options)));
  if (fd.get() < 0) return system_error(errno);
  // What was opened is judged again: the name may have changed hands since the look above.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return system_error(errno);
  if (!S_ISREG(opened.st_mode)) return refusal("not a regular file");
  if (opened.st_nlink != 1) return refusal("the file has other hard links");
  if (::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND) != 0) return system_error(errno);
  if (auto s = write_all(fd.get(), data); !s) return s;
  if (auto s = sync(fd.get()); !s) return s;
  return fd.close();
}

// The target as it is now: whether the write may go ahead under the options, and what is there.
Result<std::optional<struct stat>> judge_target(int folder, const std::string& name, const WriteOptions& options) {
  struct stat existing {};
  const bool exists = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return system_error(errno);
  if (!exists && !options.create) return system_error(ENOENT);
  if (exists && options.create_new) return system_error(EEXIST);
  if (!exists) return std::optional<struct stat>();
  if (auto s = check_target(existing); !s) return s.error();
  return std::optional<struct stat>(existing);
}

}  // namespace

// The temporary file stays open, and locked, until it has its final name.
struct FileReplacement::State {
  Folder folder;
  std::string name;
  WriteOptions options;
  TemporaryFile temporary;
  FileDescriptor fd;
};

FileReplacement::FileReplacement(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileReplacement::FileReplacement(FileReplacement&&) noexcept = default;
FileReplacement::~FileReplacement() = default;

namespace {

// Opens the target's folder and judges where it really leads; nothing when the scope does not
// admit it.
Result<std::optional<Folder>> open_folder_of(const FsScope& scope, const std::string& path, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return system_error(EISDIR);
  auto folder = Folder::open(paths::dirname(path));
  if (!folder) return folder.error();

  // Nothing is made beside a folder that is itself the target.
  struct stat target {};
  if (::fstatat(folder->fd(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(target.st_mode)) {
    return system_error(EISDIR);
  }
  // The scope judged the path; this judges the folder that was really opened.
  const auto real = folder->real_path();
  if (!real || !scope.admits_entry_in(*real, name)) return std::optional<Folder>();
  return std::optional<Folder>(std::move(*folder));
}

// The temporary file beside the target, ready for its bytes. `existing` is the file it is to
// replace, when there is one.
Result<std::pair<TemporaryFile, FileDescriptor>> prepare_temporary(int folder, const std::string& name,
                                                                  const WriteOptions& options,
                                                                  const std::optional<struct stat>& existing) {
  remove_stale_temporaries(folder, name);
  auto created = create_temporary(folder, name, permission_bits(options));
  if (!created) return created.error();
  // The replacement keeps the read/write/execute bits of the file it replaces, as writing
  // into it would (which, like this, drops set-user-ID and set-group-ID). They are set before
  // the first byte is written, so the bytes are never readable by more than the file's are.
  if (existing && S_ISREG(existing->st_mode) && !options.mode) {
    if (::fchmod(created->second.get(), existing->st_mode & 0777) != 0) return system_error(errno);
  }
  return created;
}

}  // namespace

Result<std::optional<FileReplacement>> FileReplacement::start(const FsScope& scope, const std::string& path,
                                                              const WriteOptions& options) {
  if (options.append) return make_error("a file added to is not replaced");
  const std::string name = paths::basename(path);
  auto folder = open_folder_of(scope, path, name);
  if (!folder) return folder.error();
  if (!*folder) return std::optional<FileReplacement>();
  // Whether the target may be replaced is judged when the write finishes; what is there now only
  // lends its permission bits.
  struct stat seen {};
  std::optional<struct stat> existing;
  if (::fstatat((*folder)->fd(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) existing = seen;
  auto prepared = prepare_temporary((*folder)->fd(), name, options, existing);
  if (!prepared) return prepared.error();
  return std::optional<FileReplacement>(FileReplacement(std::unique_ptr<State>(
      new State{std::move(**folder), name, options, std::move(prepared->first), std::move(prepared->second)})));
}

Status FileReplacement::append(std::span<const std::uint8_t> data) {
  if (!state_ || state_->fd.get() < 0) return make_error("the file is already finished");
  return write_all(state_->fd.get(), data);
}

Status FileReplacement::finish() {
  if (!state_ || state_->fd.get() < 0) return make_error("the file is already finished");
  State& s = *state_;
  if (auto judged = judge_target(s.folder.fd(), s.name, s.options); !judged) return judged.error();
  if (auto synced = sync(s.fd.get()); !synced) return synced;
  if (s.options.create_new) {
    // Unlike rename, link refuses a target that appeared in the meantime.
    if (::linkat(s.folder.fd(), s.temporary.name().c_str(), s.folder.fd(), s.name.c_str(), 0) != 0) {
      return system_error(errno);
    }
    // The temporary name goes with `temporary`.
  } else {
    if (::renameat(s.folder.fd(), s.temporary.name().c_str(), s.folder.fd(), s.name.c_str()) != 0) {
      return system_error(errno);
    }
    s.temporary.keep();
  }
  return s.fd.close();
}

namespace {

bool hex_value(char c, int& out) {
  if (c >= '0' && c <= '9') out = c - '0';
  else if (c >= 'a' && c <= 'f') out = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') out = c - 'A' + 10;
  else return false;
  return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int high = 0, low = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    if (!hex_value(text[i + 1], high) || !hex_value(text[i + 2], low)) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // A NUL byte fails here too, so a decoded path can never be cut short by one.
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
  return out;
}

Result<WriteOptions> parse_write_options(std::string_view text) {
  WriteOptions options;
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return options;

  auto flag = [&json](const char* name, bool& out) -> Status {
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) return ok_status();
    if (!it->is_boolean()) return make_error(std::string("invalid write options: ") + name + " must be a boolean");
    out = it->get<bool>();
    return ok_status();
  };
  if (auto s = flag("append", options.append); !s) return s.error();
  if (auto s = flag("create", options.create); !s) return s.error();
  if (auto s = flag("createNew", options.create_new); !s) return s.error();
  if (auto it = json.find("mode"); it != json.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 07777) {
      return make_error("invalid write options: mode must be a whole number of permission bits (0 to 0o7777)");
    }
    options.mode = static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  return options;
}

Result<bool> write_file_bytes(const FsScope& scope, const std::string& path, std::span<const std::uint8_t> data,
                              const WriteOptions& options) {
  const std::string name = paths::basename(path);
  auto folder = open_folder_of(scope, path, name);
  if (!folder) return folder.error();
  if (!*folder) return false;
  if (options.append) {
    if (auto s = append_to((*folder)->fd(), name, data, options); !s) return s.error();
    return true;
  }
  // Judged before anything is made, and again as the file takes its name.
  auto existing = judge_target((*folder)->fd(), name, options);
  if (!existing) return existing.error();
  auto prepared = prepare_temporary((*folder)->fd(), name, options, *existing);
  if (!prepared) return prepared.error();
  FileReplacement file(std::unique_ptr<FileReplacement::State>(new FileReplacement::State{
      std::move(**folder), name, options, std::move(prepared->first), std::move(prepared->second)}));
  if (auto s = file.append(data); !s) return s.error();
  if (auto s = file.finish(); !s) return s.error();
  return true;
}

}  // namespace platform::plugins
