/*
 * Parses the little-endian bytes of a compiled .res file. read_res walks the entries header by
 * header and reads each type and name, a number or a text, with read_id. read_group decodes an
 * icon group's data, and read_version decodes a version block through the recursive read_node.
 * Entries and fields sit on 4-byte boundaries, so align4 follows each variable-length part. The
 * readers return nothing when a length or offset would reach past the data, but u16, u32 and i32
 * do no bounds checking, so callers check first.
 */
#include "res_reader.hpp"

namespace res {

// Little-endian: the bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t o) {
  return std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) | (std::uint32_t(b[o + 2]) << 16) |
         (std::uint32_t(b[o + 3]) << 24);
}

// Takes the same bits as u32 and reads them as signed, so FF FF FF FF gives -1.
std::int32_t i32(std::span<const std::uint8_t> b, std::size_t o) { return static_cast<std::int32_t>(u32(b, o)); }

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// A NUL-terminated UTF-16 text starting at `offset`; `offset` moves past the NUL.
std::optional<std::u16string> read_text(std::span<const std::uint8_t> b, std::size_t& offset, std::size_t end) {
  std::u16string text;
  for (;;) {
    // A text that reaches `end` without a NUL fails instead of being cut short.
    if (offset + 2 > end) return std::nullopt;
    const char16_t c = u16(b, offset);
    offset += 2;
    if (c == 0) return text;
    text.push_back(c);
  }
}

std::optional<Id> read_id(std::span<const std::uint8_t> b, std::size_t& offset, std::size_t end) {
  if (offset + 4 > end) return std::nullopt;
  // 0xFFFF marks a number held in the next two bytes, so FF FF 03 00 gives Id 3 and moves offset
  // by 4; anything else is read as a NUL-terminated text.
  if (u16(b, offset) == 0xFFFF) {
    const std::uint16_t number = u16(b, offset + 2);
    offset += 4;
    return Id{number};
  }
  auto text = read_text(b, offset, end);
  if (!text) return std::nullopt;
  return Id{std::move(*text)};
}

std::optional<VersionNode> read_node(std::span<const std::uint8_t> b, std::size_t start, std::size_t limit) {
  if (start + 6 > limit) return std::nullopt;
  const std::size_t length = u16(b, start);
  const std::size_t value_length = u16(b, start + 2);
  VersionNode node;
  node.type = u16(b, start + 4);
  const std::size_t end = start + length;
  // A length under 6 is refused. It is too short for the header, and refusing it also keeps the
  // child loop moving forward, since each child advances offset by at least its own length.
  if (length < 6 || end > limit) return std::nullopt;
  std::size_t offset = start + 6;
  auto key = read_text(b, offset, end);
  if (!key) return std::nullopt;
  node.key = std::move(*key);
  offset = align4(offset);
  // A text value's length counts 16-bit characters, a binary one's bytes.
  const std::size_t value_bytes = node.type == 1 ? value_length * 2 : value_length;
  if (offset + value_bytes > end) return std::nullopt;
  node.value.assign(b.begin() + offset, b.begin() + offset + value_bytes);
  offset = align4(offset + value_bytes);
  while (offset < end) {
    auto child = read_node(b, offset, end);
    if (!child) return std::nullopt;
    // Steps past the child by its own length field, which read_node has already checked lies
    // within end.
    offset = align4(offset + u16(b, offset));
    node.children.push_back(std::move(*child));
  }
  return node;
}

}  // namespace

std::optional<std::vector<Resource>> read_res(std::span<const std::uint8_t> b) {
  std::vector<Resource> resources;
  std::size_t offset = 0;
  bool first = true;
  while (offset < b.size()) {
    if (offset + 8 > b.size()) return std::nullopt;
    const std::size_t data_size = u32(b, offset);
    const std::size_t header_size = u32(b, offset + 4);
    const std::size_t header_end = offset + header_size;
    // 32 bytes is the smallest header: the two sizes, two numeric ids of 4 bytes each and the 16
    // fixed bytes.
    if (header_size < 32 || header_end > b.size() || header_end + data_size > b.size()) return std::nullopt;
    std::size_t cursor = offset + 8;
    auto type = read_id(b, cursor, header_end);
    if (!type) return std::nullopt;
    auto name = read_id(b, cursor, header_end);
    if (!name) return std::nullopt;
    cursor = align4(cursor);
    // data version (4), memory flags (2), language (2), version (4), characteristics (4)
    if (cursor + 16 > header_end) return std::nullopt;
    // The language is the 16-bit field 6 bytes in, after the data version and the memory flags.
    Resource resource{std::move(*type), std::move(*name), u16(b, cursor + 6), {}};
    resource.data.assign(b.begin() + header_end, b.begin() + header_end + data_size);
    if (first) {
      // The file opens with an empty entry of type 0 and name 0.
      if (data_size != 0 || resource.type != Id{std::uint16_t{0}}) return std::nullopt;
      first = false;
    } else {
      resources.push_back(std::move(resource));
    }
    // The next entry starts at the first 4-byte boundary after this entry's data.
    offset = align4(header_end + data_size);
  }
  // Empty input has no opening entry and is refused.
  if (first) return std::nullopt;
  return resources;
}

std::optional<GroupDirectory> read_group(std::span<const std::uint8_t> b) {
  if (b.size() < 6) return std::nullopt;
  GroupDirectory group{u16(b, 0), u16(b, 2), {}};
  const std::size_t count = u16(b, 4);
  // 6 header bytes, then 14 per entry: a count of 4 needs exactly 62 bytes, and any other size is
  // refused.
  if (b.size() != 6 + 14 * count) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t o = 6 + 14 * i;
    group.entries.push_back({b[o], b[o + 1], b[o + 2], b[o + 3], u16(b, o + 4), u16(b, o + 6), u32(b, o + 8),
                             u16(b, o + 12)});
  }
  return group;
}

std::optional<VersionNode> read_version(std::span<const std::uint8_t> b) {
  // The root's own length must fit inside the data; bytes past that length are not parsed.
  if (b.size() < 6 || u16(b, 0) > b.size()) return std::nullopt;
  return read_node(b, 0, u16(b, 0));
}

std::u16string VersionNode::text() const {
  std::u16string out;
  // Decodes little-endian pairs until the first NUL; an odd trailing byte is dropped.
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace res
