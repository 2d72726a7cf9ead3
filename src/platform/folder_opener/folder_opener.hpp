#pragma once
// Opens a folder in the desktop's file manager (its default handler for folders).
#include "utils/result.hpp"
#include <string>

namespace velquor::platform {

// Blocks until the handler was launched; callable from any thread.
Result<void> open_folder_in_file_manager(const std::string& path);

}  // namespace velquor::platform
