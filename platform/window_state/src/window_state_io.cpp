// Reading and writing the window-state file on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/window_state_file.hpp"

namespace platform {
namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close (a delayed write error) can be reported.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string errno_text() { return std::error_code(errno, std::system_category()).message(); }

Error file_error(std::string_view what, const std::filesystem::path& path) {
  return make_error(std::string(what) + " " + path.string() + ": " + errno_text());
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<WindowStateTable> read_window_state_file(const std::filesystem::path& file) {
  // Opened without blocking, and read only when it is a regular file: a FIFO or a device in
  // its place would otherwise hold start-up for ever. Anything else counts as no file.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::fcntl(fd.get(), F_SETFL, O_RDONLY) != 0) return std::nullopt;
  return parse_window_state([&fd](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  });
}

Status write_window_state_file(const std::filesystem::path& file, const WindowStateTable& table) {
  const std::string text = format_window_state(table);

  // The temporary file lies in the same folder, so the rename below never crosses file systems.
  // O_EXCL with a fresh name keeps two writers from sharing one temporary file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int raw_fd = -1;
  for (int attempt = 0; raw_fd < 0; ++attempt) {
    temp = file;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw_fd < 0 && (errno != EEXIST || attempt == 100)) return file_error("Failed to create", temp);
  }
  UniqueFd fd(raw_fd);

  auto fail = [&temp](std::string_view what) -> Status {
    Error error = file_error(what, temp);
    ::unlink(temp.c_str());
    return error;
  };
  if (!write_all(fd.get(), text)) return fail("Failed to write");
  // On disk before it takes the old file's place, so a crash cannot leave an empty file behind.
  if (::fsync(fd.get()) != 0) return fail("Failed to flush");
  if (!fd.close()) return fail("Failed to close");
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    Error error = file_error("Failed to replace", file);
    ::unlink(temp.c_str());
    return error;
  }
  return ok_status();
}

}  // namespace platform
