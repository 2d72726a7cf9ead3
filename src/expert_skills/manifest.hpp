#pragma once
// Skill manifests and the guarded reading of cached files.
//
// A ReadyManifest says for which expert or catalogue a set of Skill files was prepared
// (`fingerprint`) and lists every file with the SHA-256 of its bytes. Paths have the form
// "skills/<skill name>/<path within the Skill>" relative to the directory holding the tree.
//
//   read_cached_file(root, relative, limit)   a file below a trusted root, no link on its
//                                             way, a regular file within the limit
//   read_ready_manifest(dir, name)            none when absent; else the validated manifest
//   write_ready_manifest(path, manifest)      the staged record write (refuses a manifest
//                                             its own reader would refuse for its size)
//   validate_shared_skill_manifest(files)     the Skill names a shared manifest names
//   verify_shared_skills(home, files)         the managed Skills are exactly these files
//   cached_files_match(root, files)           every listed file is there with its digest
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "expert_skills/file_ops.hpp"
#include "utils/json/compact_writer.hpp"

namespace velquor::expert_skills {

struct CachedFile {
  std::string path;
  std::string sha256;

  friend bool operator==(const CachedFile&, const CachedFile&) = default;
};

struct ReadyManifest {
  std::string fingerprint;
  std::vector<CachedFile> files;

  friend bool operator==(const ReadyManifest&, const ReadyManifest&) = default;
};

inline constexpr std::string_view kSharedManifestName = ".velquor-experts.json";
inline constexpr std::string_view kCatalogFileName = ".velquor-experts.catalog.json";
inline constexpr std::string_view kReadyManifestName = ".ready.json";
inline constexpr std::string_view kLegacyDirectoryName = "velquor-experts";

void write(json::CompactWriter& out, const CachedFile& file);
void write(json::CompactWriter& out, const ReadyManifest& manifest);
Result<std::string> to_compact_json(const ReadyManifest& manifest);
// Reads from a parsed value (a member of a larger record) or from text.
Result<ReadyManifest> read_ready_manifest_value(const nlohmann::json& value);
Result<ReadyManifest> parse_ready_manifest(std::string_view text);

Result<std::string> read_cached_file(const fs::path& root, std::string_view relative, std::uint64_t limit,
                                     SkillFileOps& ops = SkillFileOps::system());

Result<std::optional<ReadyManifest>> read_ready_manifest(const fs::path& directory, std::string_view name,
                                                         SkillFileOps& ops = SkillFileOps::system());

Result<> write_ready_manifest(const fs::path& path, const ReadyManifest& manifest,
                              SkillFileOps& ops = SkillFileOps::system());

// Writes record bytes with the staged record write, refusing bytes that their reader would
// refuse for their size (`limit`) with `too_large`.
Result<> write_limited_record(const fs::path& path, const Result<std::string>& bytes, std::uint64_t limit,
                              std::string_view too_large, SkillFileOps& ops);

Result<std::set<std::string>> validate_shared_skill_manifest(const std::vector<CachedFile>& files);

bool verify_shared_skills(const fs::path& engine_home, const std::vector<CachedFile>& files,
                          SkillFileOps& ops = SkillFileOps::system());

bool cached_files_match(const fs::path& root, const std::vector<CachedFile>& files,
                        SkillFileOps& ops = SkillFileOps::system());

// The files below `start` (a real directory) as paths relative to `base` with "/" between
// components; nothing when a directory is no real directory, a link is found, a listing
// fails, or the walk holds more than `max_entries` found files and waiting directories.
std::optional<std::set<std::string>> walk_files(const fs::path& base, const std::vector<fs::path>& starts,
                                                std::size_t max_entries, SkillFileOps& ops);

}  // namespace velquor::expert_skills
