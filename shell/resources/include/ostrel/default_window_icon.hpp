#pragma once
// The icon a window gets when it names none: the 16-pixel image of the program's icon
// (shell/icons/icon.ico), 8 bits per channel in the order red, green, blue, alpha, rows from
// the top. Generated from the icon file when the program is built.
#include <cstddef>
#include <cstdint>

namespace ostrel {

inline constexpr std::uint32_t kDefaultWindowIconSize = 16;
inline constexpr std::size_t kDefaultWindowIconBytes = kDefaultWindowIconSize * kDefaultWindowIconSize * 4;

extern const std::uint8_t kDefaultWindowIconRgba[kDefaultWindowIconBytes];

}  // namespace ostrel
