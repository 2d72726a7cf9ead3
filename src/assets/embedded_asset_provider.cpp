#include "assets/embedded_asset_provider.hpp"

#include "assets/brotli_stream.hpp"
#include "assets/perfect_hash.hpp"

namespace velquor::assets {

std::optional<std::vector<std::uint8_t>> EmbeddedAssetProvider::get_asset(std::string_view path) const {
  const AssetEntry* entry = find_entry(table_->assets, path);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->data);
}

std::vector<ScriptHash> EmbeddedAssetProvider::script_hashes(std::string_view path) const {
  std::vector<ScriptHash> hashes(table_->script_hashes.begin(), table_->script_hashes.end());
  if (const PageScriptHashes* page = find_entry(table_->page_script_hashes, path))
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace velquor::assets
