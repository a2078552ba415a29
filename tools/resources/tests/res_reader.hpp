#pragma once
// A small reader of compiled Windows resource files (.res) and of the structures inside them
// that the tests look at: icon group directories, bitmap headers and version blocks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace res {

// A resource type or name: a number, or a text.
using Id = std::variant<std::uint16_t, std::u16string>;

struct Resource {
  Id type;
  Id name;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
};

// Every resource of the file, in file order, without the empty entry that opens it; nothing
// when the file is not a well-formed .res.
std::optional<std::vector<Resource>> read_res(std::span<const std::uint8_t> bytes);

inline constexpr std::uint16_t kIcon = 3;
inline constexpr std::uint16_t kGroupIcon = 14;
inline constexpr std::uint16_t kVersion = 16;
inline constexpr std::uint16_t kManifest = 24;

struct GroupEntry {
  std::uint8_t width, height, colours, reserved;
  std::uint16_t planes, bit_count;
  std::uint32_t bytes;
  std::uint16_t id;
};

struct GroupDirectory {
  std::uint16_t reserved, type;
  std::vector<GroupEntry> entries;
};

std::optional<GroupDirectory> read_group(std::span<const std::uint8_t> data);

// One node of a version block: its key, value type, raw value and children.
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 0;  // 0 binary, 1 text
  std::vector<std::uint8_t> value;
  std::vector<VersionNode> children;

  // A text value without its terminating NULs.
  std::u16string text() const;
};

std::optional<VersionNode> read_version(std::span<const std::uint8_t> data);

std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::int32_t i32(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace res
