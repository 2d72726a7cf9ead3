/*
 * Each function extends the result of another: engine_home_dir() starts from app_data_dir(), and
 * the config and skill paths start from engine_home_dir(), so an unknown profile folder passes
 * down the chain as nullopt instead of giving a partial path.
 */
#include "velquor_config/paths.hpp"

#include "platform/folders.hpp"

namespace velquor::velquor_config {

std::optional<std::filesystem::path> app_data_dir() {
  if (auto home = platform::folders::profile_dir()) return *home / ".velquor";
  return std::nullopt;
}

std::optional<std::filesystem::path> engine_home_dir() {
  if (auto dir = app_data_dir()) return *dir / ".morvanta";
  return std::nullopt;
}

std::optional<std::filesystem::path> engine_config_path() {
  if (auto dir = engine_home_dir()) return *dir / "config.toml";
  return std::nullopt;
}

std::optional<std::filesystem::path> builtin_skill_path() {
  if (auto dir = engine_home_dir()) return *dir / "skills" / "markitdown" / "SKILL.md";
  return std::nullopt;
}

}  // namespace velquor::velquor_config
