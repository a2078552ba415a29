#pragma once
// The perfect hash behind the embedded asset table. The build-time generator and the run-time
// lookup both include this header, so the slot a key was placed in is the slot it is found in.
//
// Scheme (hash and displace): one 64-bit hash of the key gives a bucket number and two
// independent values f1, f2; each bucket owns a displacement pair (d1, d2) chosen at build time
// so that slot = (f2 + d1 * f1 + d2) mod slot_count is distinct for every key.
#include <cstdint>
#include <string_view>

namespace platform {

struct AssetKeyHash {
  std::uint32_t bucket;  // 22 bits
  std::uint32_t f1;      // 21 bits
  std::uint32_t f2;      // 21 bits
};

struct AssetDisplacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// FNV-1a over the key's bytes, started from the seed and finished with a 64-bit avalanche
// mix so that all three parts of the result depend on every byte.
constexpr AssetKeyHash hash_asset_key(std::uint64_t seed, std::string_view key) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  constexpr std::uint64_t kMask21 = (1u << 21) - 1;
  return AssetKeyHash{static_cast<std::uint32_t>(h >> 42), static_cast<std::uint32_t>((h >> 21) & kMask21),
                      static_cast<std::uint32_t>(h & kMask21)};
}

constexpr std::uint32_t asset_bucket(const AssetKeyHash& hash, std::uint32_t bucket_count) noexcept {
  return hash.bucket % bucket_count;
}

constexpr std::uint32_t asset_slot(const AssetKeyHash& hash, AssetDisplacement d, std::uint32_t slot_count) noexcept {
  const std::uint64_t value = std::uint64_t(hash.f2) + std::uint64_t(d.d1) * hash.f1 + d.d2;
  return static_cast<std::uint32_t>(value % slot_count);
}

}  // namespace platform
