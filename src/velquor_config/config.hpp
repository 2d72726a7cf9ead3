#pragma once
// The engine's configuration file config.toml as the shell keeps it: the default text, the
// model reset at every engine start, the shell's two settings under [settings] and the model
// provider's API key. Every operation reads the whole file, changes lines and replaces the
// file atomically under one process-wide lock (see config_io.hpp).
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::velquor_config {

inline constexpr std::string_view kDefaultModel = "wrenfold1.0";
inline constexpr std::string_view kDefaultQuickWakeShortcut = "Alt+A";

// The default file: 20 lines and a final line feed.
std::string default_config_text(std::string_view model);

// Writes the default text when config.toml does not exist: true when written, false when
// the file was there. Errors: "Could not determine home directory", "Failed to create velquor
// config directory: {}", "Failed to write default velquor config: {}".
Result<bool> write_default_config();

// The start-time operations, run in this order when the engine starts; each only logs.
void ensure_default_config();
void reset_config_model();
void install_builtin_markitdown_skill();
void ensure_quick_wake_shortcut();
void ensure_auto_start();
// The five above, in order.
void prepare_engine_config();

// Settings under [settings]. Readers give none when the file is missing or unreadable or
// holds no such line with "=".
std::optional<bool> read_auto_start();
Result<void> write_auto_start(bool enabled);
std::optional<std::string> read_quick_wake_shortcut();
Result<void> write_quick_wake_shortcut(std::string_view shortcut);

inline constexpr const char* kNoApiKeyLine =
    "config.toml has no experimental_bearer_token line; the API key was not stored";

// Puts the token into every experimental_bearer_token line. A file without such a line
// gets none added: it stays unchanged and the answer is kNoApiKeyLine.
Result<void> write_api_key(std::string_view token);

// The model named by the first model line with a non-empty value; none when the file is
// missing, unreadable or not UTF-8, or names none. Never fails, changes nothing.
std::optional<std::string> read_configured_model();

// Line transforms, exposed for their tests. Each gives the new lines, or none when nothing
// changed (reset only).
std::optional<std::vector<std::string>> reset_model_lines(std::vector<std::string> lines);
std::vector<std::string> put_setting_line(std::vector<std::string> lines, std::string_view key,
                                          const std::string& new_line);

}  // namespace velquor::velquor_config
