// The build-time perfect hash, checked through the run-time lookup formula.
#include <gtest/gtest.h>

#include <set>

#include "perfect_hash.hpp"

namespace {

// The slot the run-time lookup computes for a key.
std::uint32_t lookup(const gen_assets::PerfectHash& hash, std::string_view key, std::size_t slot_count) {
  // Repeats the run-time lookup. The key's hash under the seed picks a bucket among
  // displacements.size(), which equals the key count as built. That bucket's displacement then
  // picks the slot among slot_count.
  const auto h = platform::hash_asset_key(hash.seed, key);
  const auto bucket = platform::asset_bucket(h, static_cast<std::uint32_t>(hash.displacements.size()));
  return platform::asset_slot(h, hash.displacements[bucket], static_cast<std::uint32_t>(slot_count));
}

std::vector<std::string> page_like_keys(std::size_t count) {
  std::vector<std::string> keys{"/index.html"};
  // Multiplying by 7919 keeps the names distinct and spread out: count 3 gives "/index.html",
  // "/assets/chunk-7919.js" and "/assets/chunk-15838.js".
  for (std::size_t i = 1; i < count; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  return keys;
}

TEST(AssetPerfectHash, EveryKeyFindsItsOwnSlot) {
  // Counts run from a single key (one bucket, one slot) up to 1000 keys.
  for (const std::size_t count : {1u, 2u, 4u, 7u, 64u, 1000u}) {
    const auto keys = page_like_keys(count);
    const auto hash = gen_assets::build_perfect_hash(keys);
    ASSERT_TRUE(hash.ok()) << count;
    ASSERT_EQ(hash->slot_to_key.size(), count);
    std::set<std::size_t> placed;
    for (std::size_t slot = 0; slot < count; ++slot) {
      const std::size_t key = hash->slot_to_key[slot];
      ASSERT_LT(key, count);
      placed.insert(key);
      EXPECT_EQ(lookup(*hash, keys[key], count), slot) << keys[key];
    }
    // Together with the per-slot lookup check, this proves slot_to_key is a permutation of the key
    // indices.
    EXPECT_EQ(placed.size(), count) << "a key placed twice";
  }
}

TEST(AssetPerfectHash, NoKeysNeedNoTable) {
  // With no keys the builder returns at once, before trying any seed.
  const auto hash = gen_assets::build_perfect_hash({});
  ASSERT_TRUE(hash.ok());
  EXPECT_TRUE(hash->displacements.empty());
  EXPECT_TRUE(hash->slot_to_key.empty());
}

TEST(AssetPerfectHash, EqualKeysAreReportedNotLooped) {
  // The two equal keys hash alike under every seed, so they share a bucket and a slot for every
  // displacement. Every seed fails, and the error names all 3 keys.
  const auto hash = gen_assets::build_perfect_hash({"/a", "/b", "/a"});
  ASSERT_FALSE(hash.ok());
  EXPECT_NE(hash.error().message.find("3 keys"), std::string::npos);
}

TEST(AssetCppLiteral, EscapesWhatCannotStandAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", R"("/index.html")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"caf\xC3\xA9", R"("caf\303\251")"},
      {std::string("\0" "1", 2), R"("\0001")"},
      {"line\nbreak", R"("line\012break")"},
      {"", R"("")"},
  };
  // Quotes and backslashes gain a backslash. Bytes outside printable ASCII become three-digit
  // octal escapes, so the NUL before "1" becomes \000 and the '1' cannot join the escape.
  for (const auto& [bytes, literal] : cases) EXPECT_EQ(gen_assets::cpp_literal(bytes), literal);
}

}  // namespace

