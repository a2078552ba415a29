#pragma once
// What the fs plugin's reads and writes share: system errors as the plugin reports them, an
// owned file descriptor, and where a descriptor really leads.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/result.hpp"

namespace platform::plugins::fs_detail {

inline Error system_error(int err) {
  return make_error(std::system_category().message(err) + " (os error " + std::to_string(err) + ")");
}

// Owns one file descriptor. `close()` reports what closing says, since a delayed write error
// may surface only there.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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

// Where an open descriptor leads now, with every link resolved; nothing when that cannot be told
// (or the file has been removed since it was opened).
inline std::optional<std::string> real_path_of(int fd) {
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0 || buffer[0] != '/') return std::nullopt;
  std::string path(buffer, std::size_t(n));
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace platform::plugins::fs_detail
