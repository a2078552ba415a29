// The table made from the page build's output: every file is in it, decodes to the file, and
// the page document's references are answered by the files they name.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include OSTREL_PAGE_TABLE_HEADER
#include "test_support.hpp"

namespace {

using assets_test::read_bytes;

// Table keys are "/" plus a path relative to this folder, so the tests drop the leading "/" with
// substr(1) before joining; joining an absolute path would replace kPage altogether.
const std::filesystem::path kPage = OSTREL_PAGE_DIR;

// Each test builds its own table from the generated header's make_embedded_assets and owns it
// through the unique_ptr.
std::unique_ptr<platform::Assets> page_table() { return OSTREL_PAGE_TABLE_NAMESPACE::make_embedded_assets(); }

// Copies each byte as a char, with no decoding, so UTF-8 text stays byte for byte.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetPageTable, HoldsEveryFileOfThePageBuild) {
  const auto assets = page_table();
  std::set<std::string> keys;
  std::size_t stored = 0;
  std::size_t files = 0;
  for (const platform::StoredAsset& entry : assets->iter()) {
    keys.insert(std::string(entry.key));
    const auto bytes = assets->get(entry.key);
    ASSERT_TRUE(bytes.has_value()) << entry.key;
    EXPECT_EQ(*bytes, read_bytes(kPage / std::string(entry.key.substr(1)))) << entry.key;
    // stored sums what the table holds and files sums what it decodes to; the final check needs
    // the whole stored form to be smaller than the files.
    stored += entry.stored.size();
    files += bytes->size();
  }
  const auto expected = assets_test::keys_under(kPage);
  // Comparing sets ignores order, so any file missing from the table, or extra in it, shows up in
  // the difference.
  EXPECT_EQ(keys, std::set<std::string>(expected.begin(), expected.end()));
  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_LT(stored, files);
}

TEST(AssetPageTable, ScriptHashListHasOneEntryPerScript) {
  const auto assets = page_table();
  std::vector<std::string> expected;
  for (const std::string& key : assets_test::keys_under(kPage)) {
    // Each expected entry is hashed straight from the file on disk, never taken from the table.
    if (key.ends_with(".js")) expected.push_back(assets_test::sha256_expression(read_bytes(kPage / key.substr(1))));
  }
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> actual;
  for (const platform::CspHash& hash : assets->csp_hashes("/index.html")) {
    EXPECT_EQ(hash.kind, platform::CspHash::Kind::Script);
    actual.emplace_back(hash.text);
  }
  // The table's order need not match the folder walk, so both lists are sorted; duplicates stay,
  // so two identical scripts need two entries.
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
}

TEST(AssetPageTable, PageDocumentReferencesAreServedWithTheirTypes) {
  const auto assets = page_table();
  const auto page = platform::serve(*assets, "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");

  const std::string html = text_of(page->bytes);
  // Only double-quoted src or href values starting with /assets/ are checked; relative or
  // single-quoted references are skipped.
  const std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
  std::set<std::string> seen;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
    const std::string key = (*it)[1];
    seen.insert(key);
    // The query is added to show that serve answers with the bare key.
    const auto served = platform::serve(*assets, key + "?v=1");
    ASSERT_TRUE(served.has_value()) << key;
    // serve falls back to /index.html for unknown paths, so only an equal key proves that the
    // named file exists.
    EXPECT_EQ(served->key, key);
    if (key.ends_with(".js")) {
      EXPECT_EQ(served->mime, "text/javascript; charset=utf-8");
      // The script names its source map by file name, in the same folder.
      const std::string script = text_of(served->bytes);
      const std::smatch map = [&] {
        std::smatch m;
        // Without multiline mode, $ matches only at the end of the text, so only a trailing map
        // comment counts; \s* allows a final newline.
        std::regex_search(script, m, std::regex(R"(//# sourceMappingURL=(\S+)\s*$)"));
        return m;
      }();
      if (!map.empty()) {
        // For example "/assets/app.js" and "app.js.map" give "/assets/app.js.map".
        const std::string map_key = key.substr(0, key.rfind('/') + 1) + map[1].str();
        const auto source_map = platform::serve(*assets, map_key);
        ASSERT_TRUE(source_map.has_value());
        EXPECT_EQ(source_map->key, map_key);
      }
    } else if (key.ends_with(".css")) {
      EXPECT_EQ(served->mime, "text/css; charset=utf-8");
    }
  }
  // Without this check, a page with no matches would let the loop pass without checking anything.
  EXPECT_FALSE(seen.empty()) << "the page document names no file under /assets/";
}

}  // namespace
