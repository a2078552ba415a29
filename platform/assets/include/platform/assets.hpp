#pragma once
// The embedded asset table: the page's files, compiled into the program, keyed by URL path
// ("/index.html", "/assets/...") and stored as one Brotli stream each, with the content hashes
// of the page's scripts. Nothing here reads a file at run time and nothing needs GTK.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_hash.hpp"

namespace platform {

// One file of the table as stored: its key and its still-compressed bytes, both referring to
// constant data of the program.
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// One content-security-policy source expression, e.g. "'sha256-...'".
struct CspHash {
  enum class Kind { Script, Style } kind;
  std::string_view text;
};

class Assets {
 public:
  virtual ~Assets() = default;

  // Called once by the shell before the first request; the compiled-in table needs nothing.
  virtual void setup() {}

  // The decompressed bytes of the file stored under exactly `key`, or nothing when the key is
  // not in the table or its stream does not decode to the end.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;

  // Every file with its stored bytes, in slot order.
  virtual std::vector<StoredAsset> iter() const = 0;

  // The script-hash list, followed by the hashes of the inline scripts of the page `html_key`.
  virtual std::vector<CspHash> csp_hashes(std::string_view html_key) const = 0;
};

// The hashes of one HTML page's inline scripts.
struct PageCspHashes {
  std::string_view page;
  std::span<const CspHash> hashes;
};

// The constant data of a generated table (see tools/gen_assets). `slots` holds the files in
// slot order; `displacements` has one pair per bucket of the perfect hash.
struct EmbeddedTable {
  std::uint64_t seed = 0;
  std::span<const AssetDisplacement> displacements;
  std::span<const StoredAsset> slots;
  std::span<const CspHash> script_hashes;
  std::span<const PageCspHashes> page_hashes;
};

class EmbeddedAssets final : public Assets {
 public:
  explicit EmbeddedAssets(const EmbeddedTable& table) : table_(table) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<StoredAsset> iter() const override;
  std::vector<CspHash> csp_hashes(std::string_view html_key) const override;

  // The slot that holds `key`, or nothing; touches only constant data and allocates nothing.
  const StoredAsset* find(std::string_view key) const noexcept;

 private:
  EmbeddedTable table_;
};

// Decodes one complete Brotli stream. A corrupt stream, or one whose bytes end before the
// stream does, gives nothing.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

// ---- Serving the table to the web view ----

struct ServedAsset {
  std::string key;  // the asset key that answered
  std::vector<std::uint8_t> bytes;
  std::string mime;  // content type, with "; charset=utf-8" for text
};

// The asset key a request path asks for: the path cut at the first "?" or "#", one trailing
// "/" dropped, percent escapes decoded (an escape that is not "%" followed by two hex digits is
// kept as it stands), one leading "/" dropped, "index.html" when nothing is left, then one
// leading "/" put back.
std::string asset_key_for_request(std::string_view request_path);

// Answers a request of the web view: tries the asked key, key + ".html", key + "/index.html"
// and "/index.html", in that order. Nothing only when none of them is in the table.
std::optional<ServedAsset> serve(const Assets& assets, std::string_view request_path);

// The content type of `bytes` served for the asset key `requested`: from the content's
// signature when it has a known one (not for names ending in ".svg"), else from the
// requested name's last extension, "text/html" when that extension has no type of its own.
std::string content_type(std::string_view requested, std::span<const std::uint8_t> bytes);

}  // namespace platform
