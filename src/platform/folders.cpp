/*
 * Works out per-user folders from environment variables, with fallbacks below the home folder.
 * absolute_env() decides whether a variable counts, xdg_or_home() adds the fallback, and the
 * application's own folders are built on those results. Nothing is cached and no folder is created
 * here, so a caller must be ready for a path that does not exist yet.
 */
#include "platform/folders.hpp"

#include <cstdlib>

namespace velquor::platform::folders {
namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  // Relative values are invalid for these variables and are ignored.
  if (!p.is_absolute()) return std::nullopt;
  // The path holds its own copy of the text, so a later change of the environment does not affect
  // it.
  return p;
}

// With XDG_CACHE_HOME set to the relative "cache" and HOME to /home/u, the variable is ignored and
// the result is /home/u/.cache. `below_home` must be relative, because joining an absolute path
// would replace the home folder.
std::optional<fs::path> xdg_or_home(const char* variable, const char* below_home) {
  if (auto p = absolute_env(variable)) return p;
  if (auto home = profile_dir()) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> profile_dir() { return absolute_env("HOME"); }
std::optional<fs::path> roaming_data_dir() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> local_cache_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> local_state_dir() { return xdg_or_home("XDG_STATE_HOME", ".local/state"); }
std::optional<fs::path> config_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

fs::path temp_dir() {
  if (auto p = absolute_env("TMPDIR")) return *p;
  return "/tmp";
}

std::optional<fs::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

std::optional<fs::path> app_config_dir() {
  if (auto d = roaming_data_dir()) return *d / kIdentifier;
  return std::nullopt;
}

fs::path app_cache_dir() {
  // Unlike the data and log folders this one has a last resort, so callers get a path even without
  // a home.
  if (auto d = local_cache_dir()) return *d / kIdentifier;
  return temp_dir() / kIdentifier;
}

std::optional<fs::path> app_log_dir() {
  if (auto d = local_state_dir()) return *d / kIdentifier / "logs";
  return std::nullopt;
}

std::optional<fs::path> notification_icon_dir() {
  if (auto d = roaming_data_dir()) return *d / "Velquor";
  return std::nullopt;
}

fs::path crash_dump_dir() { return app_cache_dir() / "Crashes"; }

fs::path store_data_dir() {
  if (auto d = roaming_data_dir()) return *d;
  if (auto home = profile_dir()) return *home / "Library/Application Support";
  return "Application Support";
}

fs::path artifact_icon_cache_dir() {
  fs::path base = local_cache_dir().value_or(temp_dir());
  return base / kIdentifier / "artifact-application-icons";
}

}  // namespace velquor::platform::folders
