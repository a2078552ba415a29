// How a request path of the web view becomes an answer from the table, and its content type.
#include <gtest/gtest.h>

#include "platform_assets_fixture_table.hpp"
#include "test_support.hpp"

namespace {

using assets_test::bytes_of;
using assets_test::read_bytes;

const std::filesystem::path kFixture = OSTREL_FIXTURE_DIR;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kScript = "text/javascript; charset=utf-8";

TEST(AssetKey, FollowsTheServingSteps) {
  struct Case {
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},
      {"/?x=1", "/index.html"},
      {"/assets", "/assets"},
      {"/assets/", "/assets"},
      {"assets/app.js", "/assets/app.js"},
      {"/assets/app.js?v=1", "/assets/app.js"},
      {"/assets/app.js#top?x", "/assets/app.js"},
      {"/assets/app.js?v=1#top", "/assets/app.js"},
      {"/index%2Ehtml", "/index.html"},
      {"/index%2ehtml", "/index.html"},
      {"/a%20b/c%C3%A9", "/a b/c\xC3\xA9"},
      {"/a%2Fb", "/a/b"},
      {"/%2F", "//"},  // the leading "/" is dropped before decoding puts one back
      // A "%" not followed by two hex digits stays literally in the key.
      {"/%zz", "/%zz"},
      {"/%", "/%"},
      {"/index.html%", "/index.html%"},
      {"/%4", "/%4"},
      {"/%4g%41", "/%4gA"},
      {"/a%00b", std::string("/a\0b", 4)},
      {std::string("/a\0b", 4), std::string("/a\0b", 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::asset_key_for_request(c.path), c.key) << c.path;
}

TEST(AssetServe, AnswersEveryPathFromTheTable) {
  const auto assets = fixture_assets::make_embedded_assets();
  struct Case {
    std::string path;
    std::string key;  // the file that answers
    std::string mime;
  };
  const std::string long_path = "/" + std::string(100000, 'a');
  const std::string long_escapes = [] {
    std::string p = "/";
    for (int i = 0; i < 20000; ++i) p += "%zz%41";
    return p;
  }();
  const Case cases[] = {
      {"/", "/index.html", kHtml},
      {"", "/index.html", kHtml},
      {"/index.html", "/index.html", kHtml},
      {"/index%2Ehtml", "/index.html", kHtml},
      {"/assets", "/index.html", kHtml},
      {"/assets/", "/index.html", kHtml},
      {"/assets/app.js", "/assets/app.js", kScript},
      {"/assets/app.js?v=1", "/assets/app.js", kScript},
      {"/assets/app%2Ejs", "/assets/app.js", kScript},
      {"/assets/app.css", "/assets/app.css", "text/css; charset=utf-8"},
      // The source map's extension has no type of its own.
      {"/assets/app.js.map", "/assets/app.js.map", kHtml},
      // Typed by its signature.
      {"/assets/pixel.png", "/assets/pixel.png", "image/png"},
      {"/assets/na%C3%AFve%20notes.txt", "/assets/na\xC3\xAFve notes.txt", "text/plain; charset=utf-8"},
      // Then key + ".html", then key + "/index.html".
      {"/about", "/about.html", kHtml},
      {"/docs", "/docs/index.html", kHtml},
      {"/docs/", "/docs/index.html", kHtml},
      // Nothing by that name: the page document.
      {"/nowhere", "/index.html", kHtml},
      {"/assets/missing.css", "/index.html", "text/css; charset=utf-8"},
      {"/%zz", "/index.html", kHtml},
      {"/index.html%", "/index.html", kHtml},
      {long_path, "/index.html", kHtml},
      {long_escapes, "/index.html", kHtml},
      {std::string("/index.html\0", 12), "/index.html", kHtml},
      {std::string("\0\0\0", 3), "/index.html", kHtml},
      {"/assets/app.js%00", "/index.html", kHtml},
  };
  for (const Case& c : cases) {
    const auto served = platform::serve(*assets, c.path);
    ASSERT_TRUE(served.has_value()) << c.path.substr(0, 40);
    EXPECT_EQ(served->key, c.key) << c.path.substr(0, 40);
    EXPECT_EQ(served->mime, c.mime) << c.path.substr(0, 40);
    EXPECT_EQ(served->bytes, read_bytes(kFixture / c.key.substr(1))) << c.path.substr(0, 40);
  }
}

TEST(AssetServe, TableWithoutPageDocumentCanAnswerNothing) {
  const platform::EmbeddedAssets empty({});
  EXPECT_FALSE(platform::serve(empty, "/").has_value());
  EXPECT_FALSE(platform::serve(empty, "/assets/app.js").has_value());
}

TEST(AssetContentType, SignatureFirstThenExtension) {
  using namespace std::string_literals;
  const auto png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;
  };
  const Case cases[] = {
      // Known signatures win over the name...
      {"/a.png", png, "image/png"},
      {"/a.html", png, "image/png"},
      {"/a", png, "image/png"},
      {"/a.bin", "\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"/a", "GIF89a\1\0\1\0"s, "image/gif"},
      {"/a", "GIF87a\1\0\1\0"s, "image/gif"},
      {"/a", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"/a", "\0\0\1\0\1\0\x10\x10"s, "image/vnd.microsoft.icon"},
      {"/a", "%PDF-1.7\n"s, "application/pdf"},
      {"/a", "wOFF\0\1\0\0"s, "font/woff"},
      {"/a", "wOF2\0\1\0\0"s, "font/woff2"},
      // ...except in names ending in ".svg".
      {"/a.svg", png, "image/svg+xml"},
      {"/a.SVG", "GIF89a"s, "image/svg+xml"},
      // Near misses of a signature fall back to the name.
      {"/a", "RIFF\x24\0\0\0WAVE"s, kHtml},
      {"/a", "\x89PNG"s, kHtml},
      {"/a.png", "", "image/png"},
      // By the last extension of the last segment, whatever the case.
      {"/index.html", "<!doctype html>", kHtml},
      {"/INDEX.HTM", "<!doctype html>", kHtml},
      {"/a.css", "body{}", "text/css; charset=utf-8"},
      {"/a.js", "let a", kScript},
      {"/a.mjs", "let a", kScript},
      {"/a.json", "{}", "application/json"},
      {"/a.txt", "hi", "text/plain; charset=utf-8"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.jpg", "", "image/jpeg"},
      {"/a.jpeg", "", "image/jpeg"},
      {"/a.ico", "", "image/vnd.microsoft.icon"},
      {"/a.woff2", "", "font/woff2"},
      {"/a.webp", "", "image/webp"},
      // Without a type of its own: served as a page.
      {"/a.js.map", "{\"version\":3}", kHtml},
      {"/a.unknown", "x", kHtml},
      {"/noextension", "x", kHtml},
      {"/dir.js/file", "x", kHtml},
      {"/a.", "x", kHtml},
      {"", "", kHtml},
  };
  for (const Case& c : cases) {
    const auto bytes = bytes_of(c.bytes);
    EXPECT_EQ(platform::content_type(c.name, bytes), c.type) << c.name;
  }
}

}  // namespace
