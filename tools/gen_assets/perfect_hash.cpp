#include "perfect_hash.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>

namespace gen_assets {

namespace {

// The first displacement that puts every key of one bucket into a free slot, each into a
// different one.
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

}  // namespace

platform::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  if (n == 0) return PerfectHash{};
  // As many buckets as keys: most buckets hold one key or none, so a displacement is found
  // at once; the larger buckets are placed first, while most slots are still free.
  const std::uint32_t bucket_count = n;
  for (std::uint64_t seed = 0; seed < 10000; ++seed) {
    std::vector<platform::AssetKeyHash> hashes;
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      hashes.push_back(platform::hash_asset_key(seed, keys[i]));
      buckets[platform::asset_bucket(hashes.back(), bucket_count)].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash result{seed, std::vector<platform::AssetDisplacement>(bucket_count, {0, 0}),
                       std::vector<std::size_t>(n)};
    std::vector<bool> taken(n, false);
    bool placed_all = true;
    for (std::uint32_t b : order) {
      if (buckets[b].empty()) break;
      const auto slots = place_bucket(hashes, buckets[b], taken, result.displacements[b]);
      if (!slots) {
        placed_all = false;  // e.g. two keys of a bucket that no displacement separates
        break;
      }
      for (std::size_t m = 0; m < slots->size(); ++m) {
        taken[(*slots)[m]] = true;
        result.slot_to_key[(*slots)[m]] = buckets[b][m];
      }
    }
    if (placed_all) return result;
  }
  return platform::Error{"no perfect hash found for " + std::to_string(n) + " keys (are two keys equal?)"};
}

std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  char buffer[8];
  for (const unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Octal escapes take at most three digits, so a following digit cannot join them.
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out + "\"";
}

}  // namespace gen_assets
