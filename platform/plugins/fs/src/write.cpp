// The write path of the "fs" plugin.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/plugins/fs.hpp"
#include "platform/plugins/path.hpp"

namespace platform::plugins {

namespace {

Error system_error(int err) {
  return make_error(std::system_category().message(err) + " (os error " + std::to_string(err) + ")");
}

// Owns one file descriptor. `close()` reports what closing says, since a delayed write error
// may surface only there.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  Status close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return system_error(errno);
    return ok_status();
  }

 private:
  int fd_;
};

// Removes the temporary file unless the write went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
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

// A new, empty file beside `path`: hidden, uniquely named, created exclusively.
Result<std::pair<TemporaryFile, int>> create_beside(const std::string& path, mode_t mode) {
  const std::string folder = paths::dirname(path);
  // Keep the name within the usual 255-byte limit of one component.
  const std::string stem = paths::basename(path).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = (folder == "/" ? "/" : folder + "/") + "." + stem + "." + random_suffix() + ".tmp";
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_pair(TemporaryFile(std::move(candidate)), fd);
    if (errno != EEXIST && errno != EINTR) return system_error(errno);
  }
  return system_error(EEXIST);
}

Status append_to(const std::string& path, std::span<const std::uint8_t> data, const WriteOptions& options) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  if (options.create || options.create_new) flags |= O_CREAT;
  if (options.create_new) flags |= O_EXCL;
  FileDescriptor fd(::open(path.c_str(), flags, options.mode.value_or(0644)));
  if (fd.get() < 0) return system_error(errno);
  if (auto s = write_all(fd.get(), data); !s) return s;
  if (auto s = sync(fd.get()); !s) return s;
  return fd.close();
}

Status replace(const std::string& path, std::span<const std::uint8_t> data, const WriteOptions& options) {
  struct stat existing {};
  bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return system_error(errno);
  if (!exists && !options.create) return system_error(ENOENT);
  if (exists && options.create_new) return system_error(EEXIST);
  // Fail before anything is made: the temporary file would lie beside the folder, outside it.
  if (exists && S_ISDIR(existing.st_mode)) return system_error(EISDIR);

  auto created = create_beside(path, options.mode.value_or(0644));
  if (!created) return created.error();
  TemporaryFile temporary = std::move(created->first);
  FileDescriptor fd(created->second);

  // The replacement keeps the read/write/execute bits of the file it replaces, as writing
  // into it would (which, like this, drops set-user-ID and set-group-ID).
  if (exists && S_ISREG(existing.st_mode) && !options.mode) {
    if (::fchmod(fd.get(), existing.st_mode & 0777) != 0) return system_error(errno);
  }
  if (auto s = write_all(fd.get(), data); !s) return s;
  if (auto s = sync(fd.get()); !s) return s;
  if (auto s = fd.close(); !s) return s;

  if (options.create_new) {
    // Unlike rename, link refuses a target that appeared in the meantime.
    if (::link(temporary.path().c_str(), path.c_str()) != 0) return system_error(errno);
    return ok_status();  // the temporary name goes with `temporary`
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return system_error(errno);
  temporary.keep();
  return ok_status();
}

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

Status write_file_bytes(const std::string& path, std::span<const std::uint8_t> data, const WriteOptions& options) {
  return options.append ? append_to(path, data, options) : replace(path, data, options);
}

}  // namespace platform::plugins
