#pragma once
// What the page is served from once a bundle is applied: the bundle's folder on disk, else
// the embedded assets. A request path is confined to the folder: every component is opened
// below the one before without following links, "." and ".." are refused, and only regular
// files are read (no listings).
#include <filesystem>
#include <mutex>
#include <optional>

#include "assets/asset_source.hpp"

namespace velquor::plugins::hotswap {

class BundleSource final : public assets::AssetSource {
 public:
  explicit BundleSource(const assets::AssetSource& embedded) : embedded_(embedded) {}

  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view path) const override;

  // The folder to serve from; none for the embedded assets. Takes effect for the next request.
  void serve(std::optional<std::filesystem::path> bundle_dir);
  std::optional<std::filesystem::path> serving() const;

 private:
  const assets::AssetSource& embedded_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> bundle_dir_;
};

// The file at `path` ("/index.html") below `root`, confined as described above.
std::optional<std::vector<std::uint8_t>> read_confined(const std::filesystem::path& root, std::string_view path);

}  // namespace velquor::plugins::hotswap
