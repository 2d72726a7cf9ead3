#pragma once
// Size and count limits of the expert Skills, in bytes unless named otherwise.
#include <cstddef>
#include <cstdint>

namespace velquor::expert_skills {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// One skill archive.
inline constexpr std::uint64_t kMaxEntrypointBytes = 16 * kMiB;
inline constexpr std::uint64_t kMaxSkillFileBytes = 16 * kMiB;
inline constexpr std::uint64_t kMaxArchiveDeclaredBytes = 128 * kMiB;
inline constexpr std::size_t kMaxArchiveEntries = 2048;

// Files read back from the program's own directories.
inline constexpr std::uint64_t kMaxManifestBytes = 8 * kMiB;
inline constexpr std::uint64_t kMaxExpertRecordBytes = 8 * kMiB;
inline constexpr std::uint64_t kMaxCachedSkillFileBytes = 16 * kMiB;
inline constexpr std::uint64_t kMaxPlanBytes = 1 * kMiB;
inline constexpr std::uint64_t kMaxCatalogRecordBytes = 32 * kMiB;

// A walk of a prepared directory: found files plus waiting directories.
inline constexpr std::size_t kMaxWalkEntries = 8192;

}  // namespace velquor::expert_skills
