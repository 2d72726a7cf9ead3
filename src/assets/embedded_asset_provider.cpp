#include "assets/embedded_asset_provider.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "assets/brotli_stream.hpp"
#include "assets/perfect_hash.hpp"

namespace velquor::assets {
namespace {

// The whole pages within the stored streams of `entries`: the pages at either end may hold
// other data of the image and are left out.
std::span<const std::uint8_t> whole_pages_of(std::span<const AssetEntry> entries) {
  std::uintptr_t begin = UINTPTR_MAX, end = 0;
  for (const auto& e : entries) {
    if (e.data.empty()) continue;
    begin = std::min(begin, reinterpret_cast<std::uintptr_t>(e.data.data()));
    end = std::max(end, reinterpret_cast<std::uintptr_t>(e.data.data() + e.data.size()));
  }
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (begin >= end || page == 0) return {};
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
  if (begin >= end) return {};
  return {reinterpret_cast<const std::uint8_t*>(begin), end - begin};
}

}  // namespace

EmbeddedAssetProvider::EmbeddedAssetProvider(const AssetTable& table)
    : table_(&table), stream_pages_(whole_pages_of(table.assets.entries)) {}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetProvider::get_asset(std::string_view path) const {
  const AssetEntry* entry = find_entry(table_->assets, path);
  if (!entry) return std::nullopt;
  auto decoded = brotli_decode(entry->data);
  // The streams are read-only data of the image: dropping their pages loses nothing, and a
  // decode running on another thread meanwhile reads them again from the file.
  if (!stream_pages_.empty())
    ::madvise(const_cast<std::uint8_t*>(stream_pages_.data()), stream_pages_.size(), MADV_DONTNEED);
  return decoded;
}

std::vector<ScriptHash> EmbeddedAssetProvider::script_hashes(std::string_view path) const {
  std::vector<ScriptHash> hashes(table_->script_hashes.begin(), table_->script_hashes.end());
  if (const PageScriptHashes* page = find_entry(table_->page_script_hashes, path))
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace velquor::assets
