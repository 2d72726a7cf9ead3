#pragma once
// Small helpers shared by the session commands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace velquor::commands::morvanta {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr const char* kTarget = "velquor::commands::morvanta";
inline constexpr const char* kHistoryTarget = "velquor::expert_history";
inline constexpr const char* kNotStarted = "Morvanta not started";
inline constexpr std::string_view kDefaultModel = "wrenfold1.0";

// Wall-clock milliseconds since 1970-01-01 00:00:00 UTC; 0 before it.
std::uint64_t now_millis();

// A path as text, every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// Unicode white space trimmed at both ends.
std::string trimmed(std::string_view text);
// Trimmed; none when absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

// "<system message> (os error <code>)".
std::string io_error_text(const std::error_code& error);
std::string errno_text(int error);

// The text of a member when it is a string; none otherwise.
std::optional<std::string> string_member(const Json& object, std::string_view key);
// The type text of an event message (`msg.type`), empty when there is none.
std::string msg_type(const Json& msg);

// The model named in the engine's config.toml, else the default model.
std::string configured_model();

// True when `path` starts with `prefix`, compared component by component.
bool starts_with_components(const fs::path& path, const fs::path& prefix);
// The same for path texts, compared as text when both are plain absolute paths.
bool path_text_starts_with(std::string_view path, std::string_view prefix);

// "/a/b": absolute, and no component is empty, "." or ".." (so no trailing separator either);
// such a text splits into its components at each separator.
bool is_plain_absolute_path(std::string_view text);
// A path that names ".." somewhere.
bool has_parent_component(const std::string& path);

}  // namespace velquor::commands::morvanta
