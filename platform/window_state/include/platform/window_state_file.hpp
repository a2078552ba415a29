#pragma once
// The window-state file: one JSON object keyed by window label, each record holding a window's
// inner size, outer position, previous position and four display flags. The reader is strict:
// anything it does not fully understand makes the whole file count as absent, so a damaged file
// never places a window half right. The writer produces one fixed layout, byte for byte.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Which parts of a window's state are followed, restored and saved. Only the six low bits mean
// anything; a value of 64 or more is refused where it comes from outside.
struct StateFlags {
  static constexpr std::uint32_t size = 1;         // inner width and height
  static constexpr std::uint32_t position = 2;     // outer x and y, and the previous x and y
  static constexpr std::uint32_t maximized = 4;
  static constexpr std::uint32_t visible = 8;
  static constexpr std::uint32_t decorations = 16;
  static constexpr std::uint32_t fullscreen = 32;
  static constexpr std::uint32_t all = 63;
};

// The saved state of one window; sizes and positions in physical pixels. The member order is the
// order of the keys in the file. A record equal to the default one stands for "nothing known".
struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x before the latest recorded move
  std::int32_t prev_y = 0;  // y before the latest recorded move
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// Label to state. Ordered only so that the written file is stable from run to run.
using WindowStateTable = std::map<std::string, WindowState>;

// The reader pulls its input through a buffer of this size.
inline constexpr std::size_t kWindowStateReadBuffer = 8 * 1024;

// Fills at most `capacity` bytes of `buffer` with the next bytes of the text and returns how many
// it wrote, 0 at the end of the text, or nothing when reading failed.
using ReadChunk = std::function<std::optional<std::size_t>(char* buffer, std::size_t capacity)>;

// The table the text holds, or nothing when the text is not a well-formed window-state file.
std::optional<WindowStateTable> parse_window_state(const ReadChunk& read);
std::optional<WindowStateTable> parse_window_state(std::string_view text);

// The file's text for the table: two blanks per level, "key": value, one member per line, no line
// break after the final brace; "{}" for an empty table.
std::string format_window_state(const WindowStateTable& table);

// Reads and parses the file; nothing when it is missing, unreadable or not well-formed.
std::optional<WindowStateTable> read_window_state_file(const std::filesystem::path& file);

// Writes the table to the file, whose folder must exist. The text goes to a temporary file beside
// it, which then replaces the old file in one step: a write that fails part way leaves the earlier
// file whole instead of a truncated one that the next start would throw away.
Status write_window_state_file(const std::filesystem::path& file, const WindowStateTable& table);

}  // namespace platform
