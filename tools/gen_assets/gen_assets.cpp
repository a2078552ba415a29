// Turns a folder (the page build's output) into a C++ source holding the embedded asset table:
// every file as one Brotli stream under its URL path, a perfect hash over the keys, and the
// content hash of every script. Runs on the build machine only.
//
//   ostrel_gen_assets --dir FOLDER --source OUT.cpp --header OUT.hpp --namespace NAME
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/asset_hash.hpp"
#include "platform/assets.hpp"
#include "platform/result.hpp"

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;

namespace {

struct Options {
  fs::path dir;
  fs::path source;
  fs::path header;
  std::string name_space;
};

struct File {
  std::string key;  // "/" + path relative to the folder, "/"-separated
  std::vector<std::uint8_t> content;
  std::vector<std::uint8_t> stored;
};

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<platform::AssetDisplacement> displacements;
  std::vector<std::size_t> slot_to_file;  // slot -> index into the file list
};

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
struct ChecksumDeleter {
  void operator()(GChecksum* c) const noexcept { g_checksum_free(c); }
};

Result<Options> parse_arguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Error{"missing value after " + std::string(arg)};
    const char* value = argv[++i];
    if (arg == "--dir") options.dir = value;
    else if (arg == "--source") options.source = value;
    else if (arg == "--header") options.header = value;
    else if (arg == "--namespace") options.name_space = value;
    else return Error{"unknown argument " + std::string(arg)};
  }
  if (options.dir.empty() || options.source.empty() || options.header.empty() || options.name_space.empty()) {
    return Error{"usage: ostrel_gen_assets --dir FOLDER --source OUT.cpp --header OUT.hpp --namespace NAME"};
  }
  return options;
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot open " + path.string()};
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{"cannot read " + path.string()};
  return bytes;
}

Result<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, content.size(),
                             content.data(), &size, out.data())) {
    return Error{"Brotli compression failed"};
  }
  out.resize(size);
  return out;
}

Result<std::vector<File>> collect(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Error{"not a folder: " + dir.string() + " (has the page been built?)"};
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    File file;
    file.key = "/" + fs::relative(it->path(), dir, ec).generic_string();
    auto content = read_file(it->path());
    if (!content) return content.error();
    file.content = std::move(content.value());
    files.push_back(std::move(file));
  }
  if (ec) return Error{"cannot list " + dir.string() + ": " + ec.message()};
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  for (File& file : files) {
    auto stored = compress(file.content);
    if (!stored) return Error{stored.error().message + " for " + file.key};
    // Check the stream with the very decoder the program uses.
    const auto round_trip = platform::brotli_decompress(stored.value());
    if (!round_trip || *round_trip != file.content) return Error{"Brotli round trip differs for " + file.key};
    file.stored = std::move(stored.value());
  }
  return files;
}

// Tries to place one bucket's keys: the first displacement that puts every key of the bucket
// into a free slot, each a different one.
std::optional<std::vector<std::uint32_t>> place_bucket(const std::vector<platform::AssetKeyHash>& hashes,
                                                        const std::vector<std::size_t>& members,
                                                        const std::vector<bool>& taken,
                                                        platform::AssetDisplacement& chosen) {
  const auto n = static_cast<std::uint32_t>(taken.size());
  std::vector<std::uint32_t> slots(members.size());
  for (std::uint32_t d1 = 0; d1 < n; ++d1) {
    for (std::uint32_t d2 = 0; d2 < n; ++d2) {
      const platform::AssetDisplacement d{d1, d2};
      bool fits = true;
      for (std::size_t m = 0; m < members.size() && fits; ++m) {
        slots[m] = platform::asset_slot(hashes[members[m]], d, n);
        if (taken[slots[m]]) fits = false;
        for (std::size_t k = 0; k < m && fits; ++k) fits = slots[k] != slots[m];
      }
      if (fits) {
        chosen = d;
        return slots;
      }
    }
  }
  return std::nullopt;
}

Result<PerfectHash> build_perfect_hash(const std::vector<File>& files) {
  const auto n = static_cast<std::uint32_t>(files.size());
  PerfectHash result;
  if (n == 0) return result;
  const std::uint32_t bucket_count = n;
  for (std::uint64_t seed = 0; seed < 100000; ++seed) {
    std::vector<platform::AssetKeyHash> hashes;
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < files.size(); ++i) {
      hashes.push_back(platform::hash_asset_key(seed, files[i].key));
      buckets[platform::asset_bucket(hashes.back(), bucket_count)].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    std::vector<bool> taken(n, false);
    std::vector<platform::AssetDisplacement> displacements(bucket_count, {0, 0});
    std::vector<std::size_t> slot_to_file(n);
    bool placed_all = true;
    for (std::uint32_t b : order) {
      if (buckets[b].empty()) break;
      const auto slots = place_bucket(hashes, buckets[b], taken, displacements[b]);
      if (!slots) {
        placed_all = false;
        break;
      }
      for (std::size_t m = 0; m < slots->size(); ++m) {
        taken[(*slots)[m]] = true;
        slot_to_file[(*slots)[m]] = buckets[b][m];
      }
    }
    if (placed_all) {
      result.seed = seed;
      result.displacements = std::move(displacements);
      result.slot_to_file = std::move(slot_to_file);
      return result;
    }
  }
  return Error{"no perfect hash found for " + std::to_string(n) + " keys"};
}

Result<std::string> sha256_source_expression(const std::vector<std::uint8_t>& content) {
  std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  if (!checksum) return Error{"SHA-256 is not available"};
  g_checksum_update(checksum.get(), content.data(), static_cast<gssize>(content.size()));
  std::uint8_t digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &length);
  std::unique_ptr<gchar, GFreeDeleter> base64(g_base64_encode(digest, length));
  return "'sha256-" + std::string(base64.get()) + "'";
}

// A C++ string literal for arbitrary bytes.
std::string literal(std::string_view text) {
  std::string out = "\"";
  char buffer[8];
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out + "\"";
}

std::string header_text(const Options& options) {
  std::ostringstream h;
  h << "#pragma once\n"
    << "// Generated by ostrel_gen_assets from the folder " << options.dir.generic_string() << "; do not edit.\n"
    << "#include <memory>\n\n#include \"platform/assets.hpp\"\n\n"
    << "namespace " << options.name_space << " {\n\n"
    << "const platform::EmbeddedTable& embedded_asset_table();\n"
    << "std::unique_ptr<platform::Assets> make_embedded_assets();\n\n"
    << "}  // namespace " << options.name_space << "\n";
  return h.str();
}

Result<std::string> source_text(const Options& options, const std::vector<File>& files, const PerfectHash& hash) {
  std::ostringstream s;
  s << "// Generated by ostrel_gen_assets from the folder " << options.dir.generic_string() << "; do not edit.\n"
    << "#include \"" << options.header.filename().string() << "\"\n\n"
    << "namespace " << options.name_space << " {\n\nnamespace {\n\n";

  for (std::size_t slot = 0; slot < hash.slot_to_file.size(); ++slot) {
    const File& file = files[hash.slot_to_file[slot]];
    s << "// " << literal(file.key) << ": " << file.stored.size() << " stored bytes, " << file.content.size()
      << " bytes of file\n";
    s << "constexpr std::uint8_t kStored" << slot << "[] = {";
    for (std::size_t i = 0; i < file.stored.size(); ++i) {
      s << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(file.stored[i]) << ",";
    }
    s << "\n};\n\n";
  }

  if (!files.empty()) {
    s << "constexpr platform::StoredAsset kSlots[] = {\n";
    for (std::size_t slot = 0; slot < hash.slot_to_file.size(); ++slot) {
      s << "    {" << literal(files[hash.slot_to_file[slot]].key) << ", kStored" << slot << "},\n";
    }
    s << "};\n\nconstexpr platform::AssetDisplacement kDisplacements[] = {\n";
    for (const auto& d : hash.displacements) s << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    s << "};\n\n";
  }

  std::vector<std::string> script_hashes;
  for (const File& file : files) {
    if (!file.key.ends_with(".js")) continue;
    auto expression = sha256_source_expression(file.content);
    if (!expression) return expression.error();
    script_hashes.push_back(std::move(expression.value()));
  }
  if (!script_hashes.empty()) {
    s << "constexpr platform::CspHash kScriptHashes[] = {\n";
    for (const std::string& text : script_hashes) {
      s << "    {platform::CspHash::Kind::Script, " << literal(text) << "},\n";
    }
    s << "};\n\n";
  }

  // The page document carries no inline script, so the per-page map stays empty.
  s << "constexpr platform::EmbeddedTable kTable{\n"
    << "    " << hash.seed << "ull,\n"
    << "    " << (files.empty() ? "{}" : "kDisplacements") << ",\n"
    << "    " << (files.empty() ? "{}" : "kSlots") << ",\n"
    << "    " << (script_hashes.empty() ? "{}" : "kScriptHashes") << ",\n"
    << "    {},\n"
    << "};\n\n"
    << "}  // namespace\n\n"
    << "const platform::EmbeddedTable& embedded_asset_table() { return kTable; }\n\n"
    << "std::unique_ptr<platform::Assets> make_embedded_assets() {\n"
    << "  return std::make_unique<platform::EmbeddedAssets>(kTable);\n"
    << "}\n\n"
    << "}  // namespace " << options.name_space << "\n";
  return s.str();
}

// Writes through a temporary file so that an interrupted run leaves no half source behind.
platform::Status write_text(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return Error{"cannot write " + temporary.string()};
  }
  fs::rename(temporary, path, ec);
  if (ec) return Error{"cannot rename " + temporary.string() + ": " + ec.message()};
  return platform::ok_status();
}

platform::Status run(int argc, char** argv) {
  auto options = parse_arguments(argc, argv);
  if (!options) return options.error();
  auto files = collect(options->dir);
  if (!files) return files.error();
  auto hash = build_perfect_hash(files.value());
  if (!hash) return hash.error();
  auto source = source_text(options.value(), files.value(), hash.value());
  if (!source) return source.error();
  if (auto status = write_text(options->header, header_text(options.value())); !status) return status;
  return write_text(options->source, source.value());
}

}  // namespace

int main(int argc, char** argv) {
  const platform::Status status = run(argc, argv);
  if (!status) {
    std::cerr << "ostrel_gen_assets: " << status.error().message << "\n";
    return 1;
  }
  return 0;
}
