#pragma once
// Build-time side of the embedded asset table's perfect hash (run-time side:
// platform/asset_hash.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_hash.hpp"
#include "platform/result.hpp"

namespace gen_assets {

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<platform::AssetDisplacement> displacements;  // one per bucket
  std::vector<std::size_t> slot_to_key;                    // slot -> index into the keys
};

// A seed and one displacement per bucket that give every key its own slot among
// keys.size() slots. The keys must be distinct.
platform::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

// A C++ string literal holding exactly these bytes.
std::string cpp_literal(std::string_view bytes);

}  // namespace gen_assets
