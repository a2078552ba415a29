// The compiled Windows resources and the default window icon, read back byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "ostrel/default_window_icon.hpp"
#include "res_reader.hpp"

namespace {

// A file that cannot be opened is recorded as a failure rather than asserted, since ASSERT needs a
// void function, and the test goes on with whatever bytes were read.
std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Widens each char to one UTF-16 unit, which is correct only for ASCII text.
std::u16string wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

struct Identity {
  std::string product_name, version, company;
};

// Takes productName, version and company from the JSON config; json::at throws when a key is
// missing, which fails the test that called it.
Identity identity() {
  std::ifstream in(OSTREL_APP_CONFIG);
  const auto config = nlohmann::json::parse(in);
  return {config.at("productName"), config.at("version"), config.at("company")};
}

// Parsed once per process and shared by all tests. On a parse failure, the failure is recorded and
// the list stays empty, so every find returns null.
const std::vector<res::Resource>& resources() {
  static const std::vector<res::Resource> all = [] {
    const auto bytes = read_bytes(OSTREL_RES_FILE);
    auto parsed = res::read_res(bytes);
    EXPECT_TRUE(parsed.has_value()) << "not a well-formed .res file";
    return parsed.value_or(std::vector<res::Resource>{});
  }();
  return all;
}

// Returns the first resource with this numeric type and name, whatever its language, or null when
// none matches.
const res::Resource* find(std::uint16_t type, std::uint16_t name) {
  for (const auto& r : resources()) {
    if (r.type == res::Id{type} && r.name == res::Id{name}) return &r;
  }
  return nullptr;
}

// An icon bitmap (40-byte header, bottom-up blue-green-red-alpha pixels, 1-bit mask) as
// red-green-blue-alpha rows from the top.
std::vector<std::uint8_t> bitmap_to_rgba(std::span<const std::uint8_t> bitmap, std::size_t size) {
  std::vector<std::uint8_t> rgba;
  for (std::size_t y = 0; y < size; ++y) {
    // Rows are stored bottom-up, so output row y comes from stored row size - 1 - y; for size 16,
    // row 0 reads stored row 15.
    const std::size_t row = size - 1 - y;
    for (std::size_t x = 0; x < size; ++x) {
      // Pixels start after the 40-byte header at 4 bytes each; the mask that follows them is not
      // read.
      const std::uint8_t* p = bitmap.data() + 40 + (row * size + x) * 4;
      // The stored blue, green, red, alpha order becomes red, green, blue, alpha.
      rgba.insert(rgba.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  return rgba;
}

// The images of an .ico file by their directory's width (0 standing for 256).
std::map<int, std::vector<std::uint8_t>> ico_images(const std::vector<std::uint8_t>& ico) {
  std::map<int, std::vector<std::uint8_t>> images;
  const std::size_t count = res::u16(ico, 4);
  for (std::size_t i = 0; i < count; ++i) {
    // The .ico header is 6 bytes, with the image count at offset 4. Each directory entry is 16
    // bytes, with the image's size at +8 and its file offset at +12.
    const std::size_t o = 6 + 16 * i;
    const std::size_t bytes = res::u32(ico, o + 8);
    const std::size_t offset = res::u32(ico, o + 12);
    images[ico[o] == 0 ? 256 : ico[o]].assign(ico.begin() + offset, ico.begin() + offset + bytes);
  }
  return images;
}

// Collects every resource as a sorted (type, name, language) key, so the test checks the exact set
// whatever the file order.
TEST(ExeResources, HoldTheIconGroupTheVersionBlockAndTheManifest) {
  using Key = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>;  // type, name, language
  std::vector<Key> keys;
  for (const auto& r : resources()) {
    // A text type or name fails here, before std::get would throw on it.
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(r.type));
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(r.name));
    keys.emplace_back(std::get<std::uint16_t>(r.type), std::get<std::uint16_t>(r.name), r.language);
  }
  std::sort(keys.begin(), keys.end());
  const std::vector<Key> expected{{res::kIcon, 1, 1033},       {res::kIcon, 2, 1033},    {res::kIcon, 3, 1033},
                                  {res::kIcon, 4, 1033},       {res::kGroupIcon, 32512, 1033},
                                  {res::kVersion, 1, 1033},    {res::kManifest, 1, 1033}};
  EXPECT_EQ(keys, expected);
}

TEST(ExeResources, IconGroupListsImagesOneToFour) {
  const res::Resource* group_resource = find(res::kGroupIcon, 32512);
  ASSERT_NE(group_resource, nullptr);
  const auto group = res::read_group(group_resource->data);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->reserved, 0);
  EXPECT_EQ(group->type, 1);

  struct Expected {
    std::uint8_t directory_size;  // 0 stands for 256
    std::uint32_t pixels;
    std::uint32_t bytes;          // 0: a PNG, whose size is the encoder's
    std::uint16_t id;
  };
  // The bitmap sizes follow from the checks below. 16 pixels give a 40-byte header, 16 × 16 × 4 =
  // 1024 pixel bytes and a mask of 16 rows of 4 bytes, 1128 in all; 32 pixels give 40 + 4096 + 32
  // × 4 = 4264.
  const Expected expected[] = {{16, 16, 1128, 1}, {32, 32, 4264, 2}, {128, 128, 67624, 3}, {0, 256, 0, 4}};
  ASSERT_EQ(group->entries.size(), std::size(expected));
  // The images of the .ico file, keyed by pixel width; each must equal its resource byte for byte.
  const auto ico = ico_images(read_bytes(OSTREL_ICON_FILE));

  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const res::GroupEntry& entry = group->entries[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.pixels);
    EXPECT_EQ(entry.width, e.directory_size);
    EXPECT_EQ(entry.height, e.directory_size);
    EXPECT_EQ(entry.colours, 0);
    EXPECT_EQ(entry.reserved, 0);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bit_count, 32);
    EXPECT_EQ(entry.id, e.id);

    const res::Resource* image = find(res::kIcon, e.id);
    ASSERT_NE(image, nullptr);
    // The group's byte count must match the size of the resource it names.
    EXPECT_EQ(entry.bytes, image->data.size());
    EXPECT_EQ(image->data, ico.at(static_cast<int>(e.pixels)));
    const std::span<const std::uint8_t> d = image->data;
    if (e.bytes != 0) {
      EXPECT_EQ(d.size(), e.bytes);
      EXPECT_EQ(res::u32(d, 0), 40u);                  // header size
      EXPECT_EQ(res::i32(d, 4), std::int32_t(e.pixels));  // width
      EXPECT_EQ(res::i32(d, 8), std::int32_t(2 * e.pixels));  // height: pixels and mask
      EXPECT_EQ(res::u16(d, 12), 1);                   // planes
      EXPECT_EQ(res::u16(d, 14), 32);                  // bits per pixel
      EXPECT_EQ(res::u32(d, 16), 0u);                  // no compression
      EXPECT_EQ(res::u32(d, 20), e.pixels * e.pixels * 4);
      // The mask marks exactly the fully transparent pixels; its rows are padded to 4 bytes.
      const std::size_t mask_row = ((e.pixels + 31) / 32) * 4;
      const std::size_t mask_at = 40 + e.pixels * e.pixels * 4;
      ASSERT_EQ(d.size(), mask_at + mask_row * e.pixels);
      // Pixel rows and mask rows are both stored bottom-up, so the same y pairs them without any
      // flipping.
      for (std::size_t y = 0; y < e.pixels; ++y) {
        for (std::size_t x = 0; x < e.pixels; ++x) {
          const bool transparent = d[40 + (y * e.pixels + x) * 4 + 3] == 0;
          // The most significant bit comes first: x = 10 is bit 5 of the row's byte 1.
          const bool masked = (d[mask_at + y * mask_row + x / 8] >> (7 - x % 8)) & 1;
          ASSERT_EQ(masked, transparent) << x << "," << y;
        }
      }
    } else {
      // The 256-pixel image is stored as PNG: the signature, then the IHDR chunk, whose big-endian
      // width and height sit at offsets 16 and 20.
      const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      ASSERT_GT(d.size(), 33u);
      EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), d.begin()));
      EXPECT_EQ(std::string(d.begin() + 12, d.begin() + 16), "IHDR");
      auto big_endian = [&](std::size_t o) { return (std::uint32_t(d[o]) << 24) | (d[o + 1] << 16) | (d[o + 2] << 8) | d[o + 3]; };
      EXPECT_EQ(big_endian(16), 256u);
      EXPECT_EQ(big_endian(20), 256u);
      EXPECT_EQ(d[24], 8);  // bits per channel
      EXPECT_EQ(d[25], 6);  // red, green, blue, alpha
    }
  }
}

// The linked icon array must equal both the 16-pixel image of the .ico file and icon 1 of the
// executable, each turned into top-first RGBA.
TEST(DefaultWindowIcon, IsTheSixteenPixelImageOfTheIconRowsTopFirstInRgba) {
  const std::vector<std::uint8_t> icon(ostrel::kDefaultWindowIconRgba,
                                       ostrel::kDefaultWindowIconRgba + ostrel::kDefaultWindowIconBytes);
  ASSERT_EQ(icon.size(), 1024u);
  // From the icon file, and from the executable's icon group.
  EXPECT_EQ(icon, bitmap_to_rgba(ico_images(read_bytes(OSTREL_ICON_FILE)).at(16), 16));
  const res::Resource* image = find(res::kIcon, 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(icon, bitmap_to_rgba(image->data, 16));
  // Not blank, and not upside down: the corners are transparent, the centre is opaque.
  EXPECT_EQ(icon[3], 0);
  // Index (8 × 16 + 8) × 4 + 3 = 543 is the alpha of the pixel at row 8, column 8; icon[3] above
  // is the top-left pixel's alpha.
  EXPECT_EQ(icon[(8 * 16 + 8) * 4 + 3], 255);
}

TEST(ExeResources, VersionBlockCarriesTheIdentity) {
  const Identity id = identity();
  const res::Resource* version = find(res::kVersion, 1);
  ASSERT_NE(version, nullptr);
  const auto root = res::read_version(version->data);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->key, wide("VS_VERSION_INFO"));

  // Fixed file information.
  const std::span<const std::uint8_t> fixed = root->value;
  ASSERT_EQ(fixed.size(), 52u);
  unsigned major = 0, minor = 0, patch = 0;
  // The config's version must be three dot-separated numbers.
  ASSERT_EQ(std::sscanf(id.version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
  struct Field {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
  };
  // Each version is split into two 32-bit halves: major and minor go in the high half, and patch
  // with 0 as the fourth part goes in the low half. Version 1.1.2 gives 0x00010001 and 0x00020000.
  const Field fields[] = {
      {"signature", 0, 0xFEEF04BD},
      {"file version high", 8, (major << 16) | minor},
      {"file version low", 12, patch << 16},
      {"product version high", 16, (major << 16) | minor},
      {"product version low", 20, patch << 16},
      {"flags mask", 24, 0x3F},
      {"flags", 28, 0},
      {"operating system", 32, 0x40004},  // Windows NT, 32-bit Windows
      {"file type", 36, 1},               // application
      {"subtype", 40, 0},
      {"date high", 44, 0},
      {"date low", 48, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(res::u32(fixed, f.offset), f.value) << f.name;

  // The string table must come first and the translation second.
  ASSERT_EQ(root->children.size(), 2u);
  const res::VersionNode& strings = root->children[0];
  EXPECT_EQ(strings.key, wide("StringFileInfo"));
  ASSERT_EQ(strings.children.size(), 1u);
  const res::VersionNode& table = strings.children[0];
  EXPECT_EQ(table.key, wide("000004b0"));

  const std::pair<const char*, std::string> entries[] = {
      {"CompanyName", id.company},        {"FileDescription", id.product_name}, {"FileVersion", id.version},
      {"ProductName", id.product_name},   {"ProductVersion", id.version},
  };
  // The five strings must appear in this fixed order, each a text value equal to the matching
  // config field.
  ASSERT_EQ(table.children.size(), std::size(entries));
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    EXPECT_EQ(table.children[i].key, wide(entries[i].first));
    EXPECT_EQ(table.children[i].type, 1);
    // text() drops the terminating NULs before the comparison.
    EXPECT_EQ(table.children[i].text(), wide(entries[i].second)) << entries[i].first;
  }

  const res::VersionNode& var = root->children[1];
  EXPECT_EQ(var.key, wide("VarFileInfo"));
  ASSERT_EQ(var.children.size(), 1u);
  EXPECT_EQ(var.children[0].key, wide("Translation"));
  const std::vector<std::uint8_t> neutral_unicode{0x00, 0x00, 0xB0, 0x04};  // language 0, code page 1200
  EXPECT_EQ(var.children[0].value, neutral_unicode);
}

// The manifest file and the manifest resource must both hold exactly this text, CRLF line ends
// included.
TEST(ExeResources, ManifestAsksOnlyForCommonControlsSix) {
  const std::string expected =
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
      "\t<dependency>\r\n"
      "\t\t<dependentAssembly>\r\n"
      "\t\t\t<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
      "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\" />\r\n"
      "\t\t</dependentAssembly>\r\n"
      "\t</dependency>\r\n"
      "</assembly>";
  // Pins the literal's own length, so any change to the text must also change this count and the
  // resource size below.
  ASSERT_EQ(expected.size(), 334u);
  const auto file = read_bytes(OSTREL_MANIFEST_FILE);
  EXPECT_EQ(std::string(file.begin(), file.end()), expected);

  const res::Resource* manifest = find(res::kManifest, 1);
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->data.size(), 334u);
  EXPECT_EQ(manifest->data, file);
}

// The full file must parse, and each cut-down copy must be refused: no bytes at all, 20 bytes
// (shorter than the smallest header) and the file with its last 8 bytes dropped.
TEST(ExeResReader, RejectsMalformedFiles) {
  const auto good = read_bytes(OSTREL_RES_FILE);
  ASSERT_TRUE(res::read_res(good).has_value());
  const std::vector<std::vector<std::uint8_t>> bad{
      {},
      {good.begin(), good.begin() + 20},
      {good.begin(), good.end() - 8},
  };
  for (const auto& bytes : bad) EXPECT_FALSE(res::read_res(bytes).has_value()) << bytes.size();
}

}  // namespace
