// Feeds arbitrary bytes to the window-state reader. The first byte picks how many bytes each
// read hands over, so tokens get split at every place across reads. Whatever the reader
// accepts must survive a write and a second read unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/window_state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 16 == 0 ? platform::kWindowStateReadBuffer : data[0] % 16;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string_view rest = text;
  const auto table = platform::parse_window_state(
      [&rest, chunk](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        const std::size_t n = std::min({chunk, capacity, rest.size()});
        if (n > 0) std::memcpy(buffer, rest.data(), n);
        rest.remove_prefix(n);
        return n;
      });
  if (table != platform::parse_window_state(text)) std::abort();  // chunking changed the result
  if (!table) return 0;

  const std::string written = platform::format_window_state(*table);
  const auto again = platform::parse_window_state(written);
  if (!again || *again != *table) std::abort();
  if (platform::format_window_state(*again) != written) std::abort();
  return 0;
}
