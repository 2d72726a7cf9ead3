#pragma once
// Every per-user folder the program uses, answered in one place. Nothing else in the
// program reads HOME or the XDG_* variables. Values are read at each call, so tests can
// point the program at a private home.
#include <filesystem>
#include <optional>

namespace velquor::platform::folders {

namespace fs = std::filesystem;

// The user's home folder ($HOME); none when unset, empty or relative.
std::optional<fs::path> profile_dir();
// $XDG_DATA_HOME, else ~/.local/share; none when neither is known.
std::optional<fs::path> roaming_data_dir();
// $XDG_CACHE_HOME, else ~/.cache.
std::optional<fs::path> local_cache_dir();
// $XDG_STATE_HOME, else ~/.local/state.
std::optional<fs::path> local_state_dir();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<fs::path> config_dir();
// $TMPDIR, else /tmp.
fs::path temp_dir();
// $XDG_RUNTIME_DIR (the user's private run-time folder); none when unset or relative.
std::optional<fs::path> runtime_dir();

// The application's own folders, named after its identifier.
inline constexpr const char* kIdentifier = "cn.velquor";
// The web view's data ($APPDATA of the page's permission scopes).
std::optional<fs::path> app_config_dir();
// $APPCACHE: the application cache folder.
fs::path app_cache_dir();
// The log folder.
std::optional<fs::path> app_log_dir();
// Notification icon files.
std::optional<fs::path> notification_icon_dir();
// Crash dumps: a private folder, never a shared temporary one.
fs::path crash_dump_dir();
// The data folder of the title and reaction stores: the roaming data folder, else the
// profile joined with "Library/Application Support", else "Application Support".
fs::path store_data_dir();
// The artifact icon cache: the cache folder (or the temporary folder) joined with the
// identifier and "artifact-application-icons".
fs::path artifact_icon_cache_dir();

}  // namespace velquor::platform::folders
