#pragma once
// Where the engine's data lives: the application data directory (the profile folder joined
// with ".velquor") and, inside it, the engine's own data directory ".morvanta" with its
// config.toml. Each is none when the profile folder is unknown; nothing is created here.
#include <filesystem>
#include <optional>

namespace velquor::velquor_config {

std::optional<std::filesystem::path> app_data_dir();
std::optional<std::filesystem::path> engine_home_dir();
std::optional<std::filesystem::path> engine_config_path();
// skills/markitdown/SKILL.md in the engine's data directory.
std::optional<std::filesystem::path> builtin_skill_path();

}  // namespace velquor::velquor_config
