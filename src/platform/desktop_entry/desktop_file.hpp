#pragma once
// Desktop-entry files of the program (freedesktop Desktop Entry format): their text, their
// Exec quoting, and writing them only when they changed.
#include "utils/result.hpp"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::platform::desktop_entry {

// One argument of an Exec line: always in double quotes, with ", `, $ and \ escaped by a
// backslash and % doubled.
std::string exec_quote(std::string_view argument);

// The running executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

// Replaces the file when its bytes differ (temporary file, flushed, renamed, folder
// flushed), creating its folder. True when it wrote. Error: "<path>: <reason>".
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Key-value pairs of one group, written in order through GKeyFile (values escaped).
struct Group {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};
std::string key_file_text(const std::vector<Group>& groups);

}  // namespace velquor::platform::desktop_entry
