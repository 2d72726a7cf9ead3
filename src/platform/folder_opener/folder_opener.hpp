#pragma once
// Opens a folder in the desktop's file manager (its default handler for folders).
#include <expected>
#include <string>

namespace velquor::platform {

// Blocks until the handler was launched; callable from any thread.
std::expected<void, std::string> open_folder_in_file_manager(const std::string& path);

}  // namespace velquor::platform
