#pragma once
#include <filesystem>
#include <memory>

namespace velquor::commands::artifact {

// The artifact icon cache: one shared directory path, chosen at start-up. Creating it
// reads and creates nothing on disk.
struct ArtifactApplicationCache {
  std::shared_ptr<const std::filesystem::path> directory;
};

}  // namespace velquor::commands::artifact
