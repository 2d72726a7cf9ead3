#pragma once
// The page files compiled into the executable: a perfect-hash table of brotli streams
// keyed by path, plus the content-security hashes of the page's scripts.
//
// The provider only refers to static tables; it is immutable and may be used from any
// thread without locks. Every get_asset() decodes the file again: nothing is cached, and the
// stored streams do not stay resident either: once a file is decoded, the pages of the
// program's image that hold the streams are handed back (they are read again from the file
// when next needed), so the served page costs no memory while it is idle.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "assets/asset_source.hpp"
#include "assets/asset_table.hpp"

namespace velquor::assets {

class EmbeddedAssetProvider final : public AssetSource {
 public:
  explicit EmbeddedAssetProvider(const AssetTable& table);

  // Called once when the shell starts; there is nothing to prepare.
  void setup() {}

  // The decoded content of the file at `path` (compared byte for byte: "/index.html", not
  // "index.html"); nothing for an unknown path or an entry that does not decode.
  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view path) const override;

  // Every entry in slot order, with its stored (compressed) bytes.
  std::span<const AssetEntry> iter_assets() const { return table_->assets.entries; }

  // The global script hashes in their order, then those stored for the HTML page `path`.
  std::vector<ScriptHash> script_hashes(std::string_view path) const;

  const AssetTable& table() const { return *table_; }

 private:
  const AssetTable* table_;
  // The whole pages that only the stored streams occupy; empty when there are none.
  std::span<const std::uint8_t> stream_pages_;
};

// The provider of the table linked into this executable (see embedded_asset_table()).
EmbeddedAssetProvider embedded_provider();

}  // namespace velquor::assets
