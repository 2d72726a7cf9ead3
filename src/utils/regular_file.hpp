#pragma once
// Reading a file only when it is a regular file: a pipe or a device put at the path never
// blocks the reader.
#include <string>

#include "utils/result.hpp"

namespace velquor::utils {

// Opens a file for reading only when it is a regular file. The descriptor (the caller
// closes it), or the reason as text.
Result<int> open_regular_file_for_reading(const std::string& path);
// The whole content of a regular file opened that way; a failed read gives
// "<system message> (os error <code>)".
Result<std::string> read_regular_file(const std::string& path);

}  // namespace velquor::utils
