#pragma once
// File access for config.toml and the files beside it. Whole-file writes go to a temporary
// file in the same folder, are flushed to disk and renamed over the target, so a reader (the
// engine, or the program after a crash) sees the old text or the new one, never a mix. The
// file is created mode 0600: it holds the model provider's API key.
#include "utils/result.hpp"
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace velquor::velquor_config {

// "<system message> (os error <code>)".
std::string os_error_text(int error);

// Held by every operation on config.toml for its whole read, change and write, so two
// rewrites (a settings command and an engine start) never lose each other's change.
std::mutex& config_file_mutex();

// True when the path's metadata can be read (following links).
bool path_exists(const std::filesystem::path& path);

// The whole file as UTF-8 text. Errors: the system's text, or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file with `bytes` atomically, with `mode` (0600 unless told); a link is
// followed to its target. Error: the system's text.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// Creates the directory and every missing parent (new ones mode 0700). Error: the system's text.
Result<void> create_private_directories(const std::filesystem::path& path);

}  // namespace velquor::velquor_config
