#pragma once
// The application icon cache: one PNG file per icon source, named after a hash of the
// source file's path, its modification time and the icon's size, so a changed source gets
// a new file. Files are written to a temporary name, flushed and renamed into place; a
// file that is empty, not a PNG image or not a regular file (a planted link) counts as
// missing and is written again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velquor::commands::artifact {

namespace fs = std::filesystem;

// The cache file name of an icon: 16 lower-case hex digits of SipHash-1-3 (zero key) over
// the source path's bytes, 0xFF, the modification time as 100-ns intervals since
// 1601-01-01 (8 bytes little-endian) and the index (4 bytes little-endian), then ".png".
std::string icon_file_name(const std::string& source_path, std::uint64_t filetime, std::int32_t index);

// A modification time (seconds and nanoseconds since 1970) as 100-ns intervals since 1601.
std::uint64_t to_filetime(std::int64_t seconds, std::int64_t nanoseconds);

// True when the file is a regular file (not a link) that begins with the PNG signature.
bool is_usable_png(const fs::path& file);

// The cached icon of `source_path` at `index`: the existing file, or the PNG that `render`
// produces written into `cache_dir` (created when missing). None when the source cannot be
// examined, `render` gives nothing, or the file cannot be written.
using RenderPng = std::function<std::optional<std::vector<std::uint8_t>>()>;
std::optional<fs::path> cached_icon(const fs::path& cache_dir, const std::string& source_path, std::int32_t index,
                                    const RenderPng& render);

}  // namespace velquor::commands::artifact
