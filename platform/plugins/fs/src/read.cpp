// The read path of the "fs" plugin.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "descriptors.hpp"
#include "platform/plugins/fs.hpp"

namespace platform::plugins {

using fs_detail::FileDescriptor;
using fs_detail::system_error;

namespace {

// Reads to the end of the file, which may have grown or shrunk since its size was taken.
Result<std::vector<std::uint8_t>> read_all(int fd, std::size_t expected, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  bytes.resize(std::min(expected, limit) + 1);  // one byte more shows a file that grew
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > limit) return make_error("the file is larger than " + std::to_string(limit) + " bytes");
      bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    filled += std::size_t(n);
  }
  if (filled > limit) return make_error("the file is larger than " + std::to_string(limit) + " bytes");
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> read_file_bytes(const FsScope& scope, const std::string& path,
                                                                 std::size_t limit) {
  using Answer = std::optional<std::vector<std::uint8_t>>;
  if (!scope.is_readable(path)) return Answer();

  // A path-only descriptor opens nothing: no FIFO waits for a writer, no device acts. Links on
  // the way are followed here; where they lead is judged below, before anything is read.
  FileDescriptor located(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (located.get() < 0) return system_error(errno);

  // Judged by where it really is: a link or folder swapped in that leads elsewhere opens nothing.
  const auto real = fs_detail::real_path_of(located.get());
  if (!real || !scope.admits_real_read(*real)) return Answer();

  struct stat st {};
  if (::fstat(located.get(), &st) != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file");

  // Opened again through the descriptor, so it is the very file judged above.
  const std::string self = "/proc/self/fd/" + std::to_string(located.get());
  FileDescriptor file(::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return system_error(errno);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return system_error(errno);
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !S_ISREG(opened.st_mode)) {
    return make_error("the file changed while it was opened");
  }
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto bytes = read_all(file.get(), std::size_t(opened.st_size), limit);
  if (!bytes) return bytes.error();
  return Answer(std::move(*bytes));
}

}  // namespace platform::plugins
