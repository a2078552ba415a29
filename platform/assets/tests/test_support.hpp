/*
 * Helpers the asset tests share: reading a file's bytes from disk, listing a folder's files as
 * table keys, building a script hash expression with GLib's SHA-256, separately from the code
 * under test, and turning text into bytes.
 */
#pragma once
// Helpers shared by the asset tests: reading fixture files and an independent SHA-256.
#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace assets_test {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the bytes unchanged; a file that cannot be opened yields an empty vector,
  // not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "/" + the path of every regular file under `dir`, relative and "/"-separated.
inline std::vector<std::string> keys_under(const std::filesystem::path& dir) {
  std::vector<std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // generic_string uses "/" as the separator; folders and other non-regular entries are skipped,
    // so dir/assets/app.js becomes "/assets/app.js".
    if (entry.is_regular_file()) keys.push_back("/" + std::filesystem::relative(entry.path(), dir).generic_string());
  }
  return keys;
}

// "'sha256-" + base64(SHA-256(bytes)) + "'"
inline std::string sha256_expression(const std::vector<std::uint8_t>& bytes) {
  // The deleter frees the checksum on every return path.
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                   &g_checksum_free);
  g_checksum_update(checksum.get(), bytes.data(), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // SHA-256 gives 32 bytes; length goes in as the buffer size and comes back as the digest size.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &length);
  // Base64 of the 32 digest bytes is 44 characters; g_free releases GLib's string.
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest, length), &g_free);
  return "'sha256-" + std::string(base64.get()) + "'";
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace assets_test
