#pragma once
// What the window's page scheme reads files from: the embedded table, or a source that
// wraps it (a newer applied page bundle that falls back to the embedded one).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velquor::assets {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's content for a page path such as "/index.html"; nothing when there is none.
  // Safe to call from several threads at once.
  virtual std::optional<std::vector<std::uint8_t>> get_asset(std::string_view path) const = 0;
};

}  // namespace velquor::assets
