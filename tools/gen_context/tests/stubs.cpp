// Stand-ins for the page's asset table and the icon data, which the program links from
// elsewhere.
#include <cstdint>
#include <memory>

#include "platform/assets.hpp"

namespace {
class NoAssets final : public platform::Assets {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  std::vector<platform::StoredAsset> iter() const override { return {}; }
  std::vector<platform::CspHash> csp_hashes(std::string_view) const override { return {}; }
};
}  // namespace

namespace page_assets {
std::unique_ptr<platform::Assets> make_embedded_assets() { return std::make_unique<NoAssets>(); }
}  // namespace page_assets

namespace ostrel {
extern const std::uint8_t kDefaultWindowIconRgba[1024] = {0x11, 0x22, 0x33, 0x44};
}  // namespace ostrel
