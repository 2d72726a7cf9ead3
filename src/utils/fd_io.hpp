#pragma once
// Small descriptor helpers of whole-file replacement.
#include <filesystem>
#include <string_view>

namespace velquor::utils {

// Writes every byte, retrying after interruptions; false on a write error.
bool write_all(int fd, std::string_view bytes);

// Flushes a folder's entries (a rename inside it) to disk; failures are ignored.
void sync_directory(const std::filesystem::path& dir);

}  // namespace velquor::utils
