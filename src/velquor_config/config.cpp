/*
 * Creates, reads and rewrites the engine's config.toml as a list of lines, so that text it does
 * not recognise survives an edit. Public functions take the config file mutex and then call the
 * "_locked" helpers, which must not lock again because the mutex is not recursive. A setting write
 * loads the text (creating the default file first), changes the matching lines and hands the
 * joined result to replace_file. The start-time steps use the same helpers but log their errors
 * instead of returning them. Installing the skill file takes no lock, since it does not touch
 * config.toml.
 */
#include "velquor_config/config.hpp"

#include <fmt/format.h>

#include "utils/result.hpp"
#include "utils/log.hpp"
#include "velquor_config/builtin_skill.hpp"
#include "velquor_config/config_io.hpp"
#include "velquor_config/config_text.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::velquor_config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velquor::velquor_config";
constexpr std::string_view kModelKey = "model";
constexpr std::string_view kAutoStartKey = "auto_start";
constexpr std::string_view kShortcutKey = "quick_wake_shortcut";
constexpr std::string_view kApiKeyKey = "experimental_bearer_token";

using Lock = std::lock_guard<std::mutex>;

std::string model_line(std::string_view model) { return fmt::format("model = {}", toml_quote(model)); }
std::string auto_start_line(bool enabled) { return fmt::format("auto_start = {}", enabled ? "true" : "false"); }
std::string shortcut_line(std::string_view shortcut) {
  return fmt::format("quick_wake_shortcut = {}", toml_quote(shortcut));
}

// The callers below hold the file lock.

Result<bool> write_default_config_locked() {
  const auto home = engine_home_dir();
  if (!home) return std::unexpected(std::string("Could not determine home directory"));
  const auto path = *home / "config.toml";
  // A file that is there counts as configured whatever it holds, even when it is empty.
  if (path_exists(path)) return false;
  // The folder has to exist before replace_file runs, because the temporary file is created inside
  // it.
  if (!path_exists(*home)) {
    if (auto made = create_private_directories(*home); !made)
      return std::unexpected(fmt::format("Failed to create velquor config directory: {}", made.error()));
  }
  if (auto written = replace_file(path, default_config_text(kDefaultModel)); !written)
    return std::unexpected(fmt::format("Failed to write default velquor config: {}", written.error()));
  return true;
}

// The file's text when it can be read; none when the path is unknown or reading fails.
std::optional<std::string> read_config_text_locked() {
  const auto path = engine_config_path();
  if (!path) return std::nullopt;
  auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

struct Loaded {
  fs::path path;
  std::string text;
};

// The default file first (its error passes through), then the current text.
Result<Loaded> load_for_rewrite_locked() {
  // Only an error leaves here. The answer false means the file was already there and is ignored,
  // so a first settings write on a fresh machine finds a file to read below.
  TRY(write_default_config_locked());
  const auto path = engine_config_path();
  if (!path) return std::unexpected(std::string("Could not determine config path"));
  auto text = read_text_file(*path);
  if (!text) return std::unexpected(fmt::format("Failed to read config: {}", text.error()));
  return Loaded{*path, std::move(*text)};
}

Result<void> store_locked(const fs::path& path, const std::string& text) {
  if (auto written = replace_file(path, text); !written)
    return std::unexpected(fmt::format("Failed to write config: {}", written.error()));
  return {};
}

Result<void> write_setting_locked(std::string_view key, const std::string& new_line) {
  auto loaded = TRY(load_for_rewrite_locked());
  // split_lines drops the final line feed and the join adds none, so the file ends without one
  // after a setting is written.
  auto lines = put_setting_line(split_lines(loaded.text), key, new_line);
  return store_locked(loaded.path, join_lines(lines, false));
}

// The first auto_start line with "=" decides, in whatever table it stands. Any value other than
// the exact text true reads as false, not as none, so ensure_auto_start treats it as present and
// leaves it alone.
std::optional<bool> read_auto_start_locked() {
  const auto text = read_config_text_locked();
  if (!text) return std::nullopt;
  for (const auto& line : split_lines(*text)) {
    if (!is_key_line(line, kAutoStartKey)) continue;
    if (auto value = plain_value(line)) return *value == "true";
  }
  return std::nullopt;
}

std::optional<std::string> read_quick_wake_shortcut_locked() {
  const auto text = read_config_text_locked();
  if (!text) return std::nullopt;
  for (const auto& line : split_lines(*text)) {
    if (!is_key_line(line, kShortcutKey)) continue;
    // An empty quoted value is still a value: the caller gets an empty string rather than none,
    // and ensure_quick_wake_shortcut does not replace it with the default.
    if (auto value = text_value(line)) return value;
  }
  return std::nullopt;
}

}  // namespace

// The order of the lines carries meaning: in TOML a key belongs to the table header above it, so
// the top-level keys must stay before [settings]. The experimental_bearer_token line has to be
// present because write_api_key only replaces such a line and never adds one.
std::string default_config_text(std::string_view model) {
  const std::vector<std::string> lines = {
      "# Velquor 默认配置",
      model_line(model),
      "model_provider = \"nesterad\"",
      "",
      "thinking_enabled = true",
      "thinking_budget_tokens = 10000",
      "show_thinking = true",
      "show_raw_agent_reasoning = true",
      "",
      "[settings]",
      auto_start_line(true),
      shortcut_line(kDefaultQuickWakeShortcut),
      "",
      "[features]",
      "skills = true",
      "",
      "[model_providers.nesterad]",
      "name = \"nesterad\"",
      "wire_api = \"messages\"",
      "experimental_bearer_token = \"\"",
  };
  return join_lines(lines, true);
}

std::optional<std::vector<std::string>> reset_model_lines(std::vector<std::string> lines) {
  const std::string target = model_line(kDefaultModel);
  bool found = false;
  bool changed = false;
  for (auto& line : lines) {
    // is_key_line checks the character after the key, so "model_provider = ..." is not taken for a
    // model line.
    if (!is_key_line(line, kModelKey)) continue;
    found = true;
    // Comparing the trimmed line means that an indented line with the right text is no change and
    // keeps its indentation.
    if (trim(line) != target) {
      line = target;
      changed = true;
    }
  }
  if (!found) {
    // The top of the file is the one place sure to be outside every table; appended at the end,
    // the key would fall into the last table.
    lines.insert(lines.begin(), target);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return lines;
}

// Tries three places in turn: existing lines of the key, the line after [settings], and a new
// [settings] table. For the lines "a = 1" and "[features]" with no setting yet, the result is "a =
// 1", "[settings]", the new line, an empty line, "[features]".
std::vector<std::string> put_setting_line(std::vector<std::string> lines, std::string_view key,
                                          const std::string& new_line) {
  bool replaced = false;
  // The loop does not stop at the first match, so duplicate lines of the key all end up with the
  // same value.
  for (auto& line : lines) {
    if (is_key_line(line, key)) {
      line = new_line;
      replaced = true;
    }
  }
  if (replaced) return lines;
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (trim(*it) == "[settings]") {
      // The insertion invalidates the iterator, so the function must return at once instead of
      // going on with the loop.
      lines.insert(it + 1, new_line);
      return lines;
    }
  }
  // The new table goes before the first existing one, which leaves the top-level keys above it
  // outside [settings]. Without any table the search stops at the end and the lines are appended.
  auto table = lines.begin();
  while (table != lines.end() && !trim(*table).starts_with('[')) ++table;
  lines.insert(table, {"[settings]", new_line, ""});
  return lines;
}

Result<bool> write_default_config() {
  Lock lock(config_file_mutex());
  return write_default_config_locked();
}

void ensure_default_config() {
  // This call takes the mutex itself, so the caller must not be holding it.
  auto written = write_default_config();
  if (!written) {
    log::warn(kTarget, "[velquor_config] Warning: {}", written.error());
  } else if (*written) {
    log::debug(kTarget, "[velquor_config] Created default config at ~/.velquor/.morvanta/config.toml");
  }
}

void reset_config_model() {
  // The lambda gives the early returns, including those inside TRY, a single result, so that every
  // failure is logged in one place below.
  auto run = []() -> Result<void> {
    Lock lock(config_file_mutex());
    TRY(write_default_config_locked());
    const auto path = engine_config_path();
    if (!path) return std::unexpected(std::string("Could not determine config path"));
    if (!path_exists(*path)) return {};
    auto text = read_text_file(*path);
    if (!text) return std::unexpected(fmt::format("Failed to read config: {}", text.error()));
    auto lines = reset_model_lines(split_lines(*text));
    // None means that the model lines are already right, and the file is not rewritten at all.
    if (!lines) return {};
    // Unlike the setting writes, this keeps the file's ending as it was, with or without a final
    // line feed.
    if (auto stored = store_locked(*path, join_lines(*lines, text->ends_with('\n'))); !stored) return stored;
    log::debug(kTarget, "[velquor_config] Updated config model to default: {}", kDefaultModel);
    return {};
  };
  if (auto done = run(); !done) log::warn(kTarget, "[velquor_config] Warning: {}", done.error());
}

void install_builtin_markitdown_skill() {
  const auto path = builtin_skill_path();
  // An existing skill file is never overwritten, so local edits to it survive every start.
  if (!path || path_exists(*path)) return;
  if (auto made = create_private_directories(path->parent_path()); !made) {
    log::debug(kTarget, "[velquor_config] Failed to create markitdown skill dir: {}", made.error());
    return;
  }
  // Mode 0644 overrides the private default of replace_file: the guide holds no key and may be
  // read by other users.
  if (auto written = replace_file(*path, builtin_markitdown_skill(), 0644); !written) {
    log::debug(kTarget, "[velquor_config] Failed to write markitdown SKILL.md: {}", written.error());
    return;
  }
  log::debug(kTarget, "[velquor_config] Installed builtin skill: markitdown");
}

void ensure_quick_wake_shortcut() {
  // One lock spans the check and the write, so no other writer can add the line in between. That
  // is why the "_locked" helpers are used here; write_quick_wake_shortcut would lock the same
  // mutex twice.
  Lock lock(config_file_mutex());
  if (read_quick_wake_shortcut_locked()) return;
  if (auto written = write_setting_locked(kShortcutKey, shortcut_line(kDefaultQuickWakeShortcut)); !written)
    log::error(kTarget, "[velquor_config] Failed to add quick_wake_shortcut: {}", written.error());
  else
    log::info(kTarget, "[velquor_config] Added default quick_wake_shortcut to config");
}

void ensure_auto_start() {
  Lock lock(config_file_mutex());
  if (read_auto_start_locked()) return;
  if (auto written = write_setting_locked(kAutoStartKey, auto_start_line(true)); !written)
    log::error(kTarget, "[velquor_config] Failed to add auto_start: {}", written.error());
  else
    log::info(kTarget, "[velquor_config] Added default auto_start to config");
}

// The default file comes first so that the later steps have text to edit. Each step that touches
// config.toml takes and releases the lock by itself, so this function must be called without it. A
// failed step does not stop the ones after it.
void prepare_engine_config() {
  ensure_default_config();
  reset_config_model();
  install_builtin_markitdown_skill();
  ensure_quick_wake_shortcut();
  ensure_auto_start();
}

std::optional<bool> read_auto_start() {
  Lock lock(config_file_mutex());
  return read_auto_start_locked();
}

Result<void> write_auto_start(bool enabled) {
  Lock lock(config_file_mutex());
  return write_setting_locked(kAutoStartKey, auto_start_line(enabled));
}

std::optional<std::string> read_quick_wake_shortcut() {
  Lock lock(config_file_mutex());
  return read_quick_wake_shortcut_locked();
}

Result<void> write_quick_wake_shortcut(std::string_view shortcut) {
  Lock lock(config_file_mutex());
  return write_setting_locked(kShortcutKey, shortcut_line(shortcut));
}

Result<void> write_api_key(std::string_view token) {
  Lock lock(config_file_mutex());
  // When config.toml is missing, this creates the default text, which has a token line, so storing
  // a key works before the first engine start.
  auto loaded = TRY(load_for_rewrite_locked());
  auto lines = split_lines(loaded.text);
  const std::string new_line = fmt::format("{} = {}", kApiKeyKey, toml_quote(token));
  bool stored = false;
  for (auto& line : lines) {
    // A plain prefix test after trimming: indented lines match, while a line commented out with
    // "#" does not.
    if (!trim(line).starts_with(kApiKeyKey)) continue;
    line = new_line;
    stored = true;
  }
  // The key has its one place in the provider's table; a file without it is left alone
  // rather than reported as holding the key.
  if (!stored) return std::unexpected(std::string(kNoApiKeyLine));
  return store_locked(loaded.path, join_lines(lines, false));
}

std::optional<std::string> read_configured_model() {
  Lock lock(config_file_mutex());
  const auto text = read_config_text_locked();
  if (!text) return std::nullopt;
  for (const auto& line : split_lines(*text)) {
    if (!is_key_line(line, kModelKey)) continue;
    auto value = text_value(line);
    // A model line with an empty value is passed over and the search goes on to the next one.
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace velquor::velquor_config
