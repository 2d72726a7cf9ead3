#pragma once
// Extraction of a signed package (an application update or an interface bundle): a ZIP
// archive of plain files and folders. Only after its signature was checked. Refused, with
// nothing written outside `destination`: absolute names, "." or ".." components,
// backslashes, links and other special entries, more than kMaxEntries entries or more than
// kMaxUnpackedBytes in all.
#include <cstdint>
#include <filesystem>

#include "utils/result.hpp"

namespace velquor::plugins::updater {

inline constexpr std::uint64_t kMaxEntries = 100'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;

// `destination` must not exist; it is created (mode 0755) and filled. On failure what was
// written is left for the caller to remove. Files keep an executable bit of the archive.
// Every file is flushed to disk before success is answered.
Result<void> extract_package(const std::filesystem::path& archive, const std::filesystem::path& destination);

// A name of the archive as a relative path of plain components; none when refused.
Result<std::filesystem::path> safe_entry_path(std::string_view name);

}  // namespace velquor::plugins::updater
