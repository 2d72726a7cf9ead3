#pragma once
// The applications that open an artifact's file type, and opening an artifact with one of
// them or with the system's chooser. The desktop work runs on the file handler pool
// (lookup_pool.hpp), the chooser on the main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "router.hpp"

namespace velquor::commands::artifact {

struct CompatibleApplication {
  std::string name;
  std::string path;  // the application's key: the canonical path of its desktop entry
  std::optional<std::string> icon_path;
  bool is_default = false;
};

// The default first, then by lower-cased name (UTF-8 bytes, a proper prefix first).
bool compatible_application_less(const CompatibleApplication& a, const CompatibleApplication& b);

// {name, path, iconPath, isDefault} in that order.
nlohmann::ordered_json to_json(const CompatibleApplication& application);

// The worker's part of the listing: `artifact` is already validated. Empty when the file
// has no extension or its type has no application.
std::vector<CompatibleApplication> list_compatible_applications(const std::string& artifact,
                                                                const std::filesystem::path& cache_dir);

// Checks both paths (the artifact's first) and opens the artifact with the application
// registered for its type under that key, on the file handler pool.
Result<void> open_with_application(const std::string& path, const std::string& application_path);

router::CommandResult artifact_compatible_applications(router::CommandCall& call);
router::CommandResult open_artifact_with_application(router::CommandCall& call);
router::CommandResult open_artifact_with_system_dialog(router::CommandCall& call);

}  // namespace velquor::commands::artifact
