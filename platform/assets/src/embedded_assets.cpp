/*
 * Looks up one file of the compiled-in table by its key and decodes its stored Brotli stream into
 * a new byte vector. find hashes the key with the table's seed, takes the displacement pair of the
 * key's bucket and computes the single slot the key could occupy, then compares that slot's key
 * exactly. get calls find and passes the slot's bytes to brotli_decompress, which feeds them
 * through the decoder in 4,096-byte chunks. csp_hashes copies the global script hashes and then
 * appends the hashes of every page entry whose name equals the key.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/assets.hpp"

namespace platform {

namespace {

// Destroys the decoder when the pointer goes out of scope, so every return from the loop frees it.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

constexpr std::size_t kChunk = 4096;

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  // The decoder is created with the default allocator, so a null result is treated as an
  // allocation failure.
  if (!decoder) throw std::bad_alloc();

  std::array<std::uint8_t, kChunk> input{};
  std::array<std::uint8_t, kChunk> output{};
  std::vector<std::uint8_t> result;
  result.reserve(stored.size());

  std::size_t consumed = 0;  // bytes of `stored` moved into the input buffer so far
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();

  for (;;) {
    // Refills only after the decoder has taken every byte of the previous chunk, because the
    // refill overwrites the input buffer from its start.
    if (available_in == 0 && consumed < stored.size()) {
      const std::size_t n = std::min(kChunk, stored.size() - consumed);
      std::memcpy(input.data(), stored.data() + consumed, n);
      consumed += n;
      available_in = n;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const BrotliDecoderResult status =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output is appended before the status is checked, so the bytes written by the final call,
    // which returns SUCCESS, are kept too.
    result.insert(result.end(), output.data(), next_out);

    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return result;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The stored bytes ran out before the stream ended: a truncated file.
        if (available_in == 0 && consumed == stored.size()) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

const StoredAsset* EmbeddedAssets::find(std::string_view key) const noexcept {
  const auto slot_count = static_cast<std::uint32_t>(table_.slots.size());
  const auto bucket_count = static_cast<std::uint32_t>(table_.displacements.size());
  // An empty table has no slot to return, and this check also keeps the modulo in asset_bucket and
  // asset_slot off zero.
  if (slot_count == 0 || bucket_count == 0) return nullptr;
  const AssetKeyHash hash = hash_asset_key(table_.seed, key);
  const AssetDisplacement d = table_.displacements[asset_bucket(hash, bucket_count)];
  const StoredAsset& slot = table_.slots[asset_slot(hash, d, slot_count)];
  // A key that is not in the table still hashes to some slot, so only an exact key match counts as
  // a hit.
  return slot.key == key ? &slot : nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const StoredAsset* slot = find(key);
  if (slot == nullptr) return std::nullopt;
  return brotli_decompress(slot->stored);
}

std::vector<StoredAsset> EmbeddedAssets::iter() const {
  return {table_.slots.begin(), table_.slots.end()};
}

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view html_key) const {
  std::vector<CspHash> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const PageCspHashes& page : table_.page_hashes) {
    if (page.page == html_key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

}  // namespace platform
