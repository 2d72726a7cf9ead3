#pragma once
// The checks every artifact command makes on the paths the page hands over.
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace velquor::commands::artifact {

// The canonical path of an existing regular file (links followed). Failures:
// "Artifact path must be absolute", the system's text of a failed resolution, or
// "Artifact path is not a file".
Result<std::string> validate_artifact_path(const std::string& path);

// The canonical path of an application key (the desktop entry the listing named):
// "Application path must be absolute", the system's text, or "Application path is not an
// executable file" when it is no regular file.
Result<std::string> validate_application_path(const std::string& path);

// "." and the lower-cased extension of the file name; none when the name has no extension
// (no ".", only a leading ".", or "..") or it is not valid text.
std::optional<std::string> extension_key(const std::string& path);

// Full Unicode lower-casing of a UTF-8 text.
std::string lower_case(std::string_view text);

}  // namespace velquor::commands::artifact
