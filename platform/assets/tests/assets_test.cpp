// The table's operations over tables generated from the fixture folders, and the decoder over
// damaged streams.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

#include "platform_assets_fixture_changed_table.hpp"
#include "platform_assets_fixture_table.hpp"
#include "test_support.hpp"

namespace {

using assets_test::bytes_of;
using assets_test::read_bytes;
using platform::CspHash;
using platform::EmbeddedAssets;
using platform::StoredAsset;

// Both directories are supplied by build definitions; the second holds the changed fixture.
const std::filesystem::path kFixture = OSTREL_FIXTURE_DIR;
const std::filesystem::path kFixtureChanged = OSTREL_FIXTURE_CHANGED_DIR;

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes) {
  // The buffer is sized to the encoder's worst case plus slack; BrotliEncoderCompress sets size to
  // the bytes actually written.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, bytes.size(),
                                    bytes.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// Deterministic bytes that Brotli cannot shrink, so that both the stored and the decompressed
// stream span several 4,096-byte buffers.
std::vector<std::uint8_t> noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // A fixed seed gives the same bytes on every run. Each byte is the top byte of the linear
  // congruential state.
  std::uint32_t state = 12345;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// A one-file table: with one slot and one bucket every key hashes to slot 0.
struct OneFileTable {
  std::string key;
  std::vector<std::uint8_t> stored;
  StoredAsset slot;
  platform::AssetDisplacement displacement{0, 0};
  OneFileTable(std::string k, std::vector<std::uint8_t> s) : key(std::move(k)), stored(std::move(s)) {
    // Set in the body so that the key and byte views refer to this object's own members, which
    // were already moved in.
    slot = {key, stored};
  }
  // Seed 0 with one slot: asset_slot takes its value modulo 1, so every key lands in slot 0, and
  // the exact key compare decides.
  EmbeddedAssets assets() const { return EmbeddedAssets({0, {&displacement, 1}, {&slot, 1}, {}, {}}); }
};

TEST(AssetTable, GetGivesEveryFixtureFileByItsExactKey) {
  const auto assets = fixture_assets::make_embedded_assets();
  assets->setup();
  const auto keys = assets_test::keys_under(kFixture);
  // The fixture folder holds eight files; each key is its path with a leading "/".
  ASSERT_EQ(keys.size(), 8u);
  for (const std::string& key : keys) {
    const auto bytes = assets->get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    // The key without its leading "/" is the file's path relative to the fixture folder.
    EXPECT_EQ(*bytes, read_bytes(kFixture / key.substr(1))) << key;
  }
  EXPECT_EQ(assets->get("/index.html")->size(), std::filesystem::file_size(kFixture / "index.html"));
}

TEST(AssetTable, KeysCompareExactly) {
  const auto assets = fixture_assets::make_embedded_assets();
  for (const std::string_view key :
       {"index.html", "/", "", "/index.htm", "/index.html/", "/INDEX.HTML", "//index.html", "/index.html ",
        "/assets/app", "/assets", "/nothing/here.js"}) {
    EXPECT_FALSE(assets->get(key).has_value()) << key;
    EXPECT_FALSE(static_cast<const EmbeddedAssets&>(*assets).find(key)) << key;
  }
  // The string_view keeps the trailing NUL, so this 12-byte key differs from "/index.html".
  const std::string with_nul("/index.html\0", 12);
  EXPECT_FALSE(assets->get(with_nul).has_value());
}

TEST(AssetTable, IterGivesEveryKeyWithItsStoredStreamInSlotOrder) {
  const auto assets = fixture_assets::make_embedded_assets();
  const std::vector<StoredAsset> stored = assets->iter();
  const auto& concrete = static_cast<const EmbeddedAssets&>(*assets);

  std::set<std::string> keys;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const StoredAsset& entry = stored[i];
    keys.insert(std::string(entry.key));
    const auto file = read_bytes(kFixture / std::string(entry.key.substr(1)));
    // The stored bytes are the quality-11 Brotli stream of the file, not the file itself.
    EXPECT_EQ(entry.stored.size(), compress(file).size()) << entry.key;
    EXPECT_TRUE(std::equal(entry.stored.begin(), entry.stored.end(), compress(file).begin())) << entry.key;
    // Slot order: the i-th entry is the slot the key hashes to, and refers to the table's data.
    EXPECT_EQ(concrete.find(entry.key), &fixture_assets::embedded_asset_table().slots[i]) << entry.key;
    EXPECT_EQ(entry.stored.data(), fixture_assets::embedded_asset_table().slots[i].stored.data());
  }
  const auto expected = assets_test::keys_under(kFixture);
  EXPECT_EQ(keys, std::set<std::string>(expected.begin(), expected.end()));
}

TEST(AssetTable, ScriptHashListHoldsTheDigestOfEachScript) {
  const auto assets = fixture_assets::make_embedded_assets();
  const auto script = read_bytes(kFixture / "assets/app.js");
  const std::string expected = assets_test::sha256_expression(script);
  // 53 characters: two quotes, "sha256-" and the 44-character base64 form of a 32-byte digest.
  ASSERT_EQ(expected.size(), 53u);

  // The list is global: the same for the page, for another page and for a key not in the table.
  for (const std::string_view page : {"/index.html", "/about.html", "/nowhere.html"}) {
    const std::vector<CspHash> hashes = assets->csp_hashes(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0].kind, CspHash::Kind::Script);
    EXPECT_EQ(hashes[0].text, expected);
  }
}

TEST(AssetTable, ScriptHashChangesWithOneByteOfTheScript) {
  const auto script = read_bytes(kFixture / "assets/app.js");
  const auto changed = read_bytes(kFixtureChanged / "assets/app.js");
  ASSERT_EQ(script.size(), changed.size());
  // Adding up the mismatches position by position counts the differing bytes, which must be
  // exactly one.
  ASSERT_EQ(std::inner_product(script.begin(), script.end(), changed.begin(), 0, std::plus<>(),
                               std::not_equal_to<>()),
            1);

  const auto a = fixture_assets::make_embedded_assets()->csp_hashes("/index.html");
  const auto b = fixture_changed_assets::make_embedded_assets()->csp_hashes("/index.html");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].text, assets_test::sha256_expression(changed));
  EXPECT_NE(a[0].text, b[0].text);
}

TEST(AssetTable, PerPageHashesFollowTheGlobalList) {
  const CspHash global[] = {{CspHash::Kind::Script, "'sha256-global'"}};
  const CspHash inline_page[] = {{CspHash::Kind::Style, "'sha256-style'"}, {CspHash::Kind::Script, "'sha256-x'"}};
  const platform::PageCspHashes pages[] = {{"/index.html", inline_page}};
  // Seed 0, no displacements and no slots, only the global list and one page entry.
  const EmbeddedAssets assets({0, {}, {}, global, pages});

  const auto for_page = assets.csp_hashes("/index.html");
  ASSERT_EQ(for_page.size(), 3u);
  EXPECT_EQ(for_page[0].text, "'sha256-global'");
  EXPECT_EQ(for_page[1].kind, CspHash::Kind::Style);
  EXPECT_EQ(for_page[2].text, "'sha256-x'");
  // A page with no entry of its own gets only the global list.
  EXPECT_EQ(assets.csp_hashes("/other.html").size(), 1u);
  // A table with no files at all answers nothing, without touching a slot.
  EXPECT_FALSE(assets.get("/index.html").has_value());
  EXPECT_TRUE(assets.iter().empty());
}

TEST(AssetTable, TruncatedStoredStreamGivesNothing) {
  // The fixture table with the script's stream cut short; the other files still decode.
  const platform::EmbeddedTable& original = fixture_assets::embedded_asset_table();
  std::vector<StoredAsset> slots(original.slots.begin(), original.slots.end());
  auto script = std::find_if(slots.begin(), slots.end(), [](const StoredAsset& s) { return s.key == "/assets/app.js"; });
  ASSERT_NE(script, slots.end());
  // Dropping the last byte leaves a stream that ends early.
  script->stored = script->stored.first(script->stored.size() - 1);

  // The copy keeps the original displacements and hashes, so every key still finds its slot; only
  // the script's span is shortened.
  platform::EmbeddedTable damaged = original;
  damaged.slots = slots;
  const EmbeddedAssets assets(damaged);
  EXPECT_FALSE(assets.get("/assets/app.js").has_value());
  EXPECT_TRUE(assets.get("/index.html").has_value());
  EXPECT_TRUE(assets.get("/assets/app.css").has_value());
}

TEST(AssetBrotli, LargeStreamsCrossSeveralBuffers) {
  // The sizes sit on both sides of the 4,096-byte chunk size used by brotli_decompress.
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 20000u}) {
    const auto bytes = noise(size);
    const auto stored = compress(bytes);
    const auto out = platform::brotli_decompress(stored);
    ASSERT_TRUE(out.has_value()) << size;
    EXPECT_EQ(*out, bytes) << size;
  }
  // Highly compressible: a small stream that expands to many output buffers.
  const std::vector<std::uint8_t> zeros(100000, 0);
  const auto stored = compress(zeros);
  // A stream this small still fills many output buffers, so the NEEDS_MORE_OUTPUT path runs
  // repeatedly.
  EXPECT_LT(stored.size(), 100u);
  EXPECT_EQ(platform::brotli_decompress(stored), zeros);
}

TEST(AssetBrotli, DamagedStreamsGiveNothing) {
  const auto large = compress(noise(20000));
  const auto text = compress(read_bytes(kFixture / "index.html"));
  // This guarantees that both cut points below fall inside the stream.
  ASSERT_GT(large.size(), 3 * 4096u);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> stored;
  };
  // The empty stream fails through the NEEDS_MORE_INPUT branch: nothing is left to copy, so
  // nothing is returned.
  std::vector<Case> cases{
      {"empty", {}},
      {"garbage", bytes_of("this is not a brotli stream at all")},
      {"all ones", std::vector<std::uint8_t>(64, 0xff)},
      {"text cut to one byte", {text.begin(), text.begin() + 1}},
      {"text cut by one byte", {text.begin(), text.end() - 1}},
      {"large cut at a buffer edge", {large.begin(), large.begin() + 4096}},
      {"large cut in the middle", {large.begin(), large.begin() + 10001}},
      {"large cut by one byte", {large.begin(), large.end() - 1}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(platform::brotli_decompress(c.stored).has_value()) << c.what;
    // get must give nothing for the same damaged streams when they are reached through a one-file
    // table.
    const OneFileTable table("/file", c.stored);
    EXPECT_FALSE(table.assets().get("/file").has_value()) << c.what;
  }
  // The same streams uncut decode, through the table as well.
  const OneFileTable whole("/file", large);
  // The uncut stream decodes through the table to the original noise.
  EXPECT_EQ(whole.assets().get("/file"), noise(20000));
}

}  // namespace
