#pragma once
// An attached image as a "data:<mime>;base64,<bytes>" URL for its preview: an absolute path
// of a regular file with one of the image extensions, at most 20 MiB.
#include <cstdint>
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace velquor::commands::upload {

inline constexpr std::uint64_t kMaxPreviewImageBytes = 20971520;

// The MIME type of an image extension (any letter case), or none.
std::optional<std::string_view> image_mime_type(std::string_view extension);

// `file_path` is trimmed first.
Result<std::string> attachment_image_data_url(std::string_view file_path);

}  // namespace velquor::commands::upload
