/*
 * Draws the 16-byte invoke key from getrandom and encodes it as text: five characters for each
 * four bytes, read big-endian.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/app.hpp"

namespace platform {

namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(const std::vector<std::uint8_t>& data) {
  std::string out;
  out.reserve(data.size() / 4 * 5);
  // Only whole groups of four bytes are encoded, so the 16 key bytes become four groups and 20
  // characters.
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    std::uint32_t value = (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) |
                          (std::uint32_t(data[i + 2]) << 8) | std::uint32_t(data[i + 3]);
    char block[5];
    // Base-85 digits fill the block from the right, so the most significant digit comes first.
    for (int j = 4; j >= 0; --j) {
      block[j] = kZ85[value % 85];
      value /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

std::string generate_invoke_key() {
  std::vector<std::uint8_t> bytes(16);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked or be interrupted, so the loop resumes at filled
    // until all 16 bytes are set.
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness the key would be guessable; the shell cannot start safely.
      std::fprintf(stderr, "failed to draw the invoke key from the system's random generator: %s\n",
                   std::strerror(errno));
      std::abort();
    }
    filled += std::size_t(n);
  }
  return z85_encode(bytes);
}

}  // namespace platform
