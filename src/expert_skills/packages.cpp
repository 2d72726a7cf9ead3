/*
 * Checks prepared packages and turns several of them into one staging tree that can be published.
 * A package is ready only when its manifest has the expected fingerprint and lists exactly the
 * files on disk, which must also match their entries. The merge groups manifest entries by Skill,
 * compares copies by digest, copies the files and puts its own result through that same readiness
 * check. The last step places the manifest and catalogue beside the Skills and starts the publish,
 * so it needs a staging directory that the merge has completed.
 */
#include "expert_skills/packages.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "expert_skills/limits.hpp"
#include "expert_skills/publish.hpp"
#include "utils/sha256.hpp"

namespace velquor::expert_skills {

namespace {

// The first copy met of a Skill; package is the directory its files are later read from.
struct MergedSkill {
  std::string digest;
  fs::path package;
  std::vector<CachedFile> files;  // sorted by path
};

bool by_path(const CachedFile& a, const CachedFile& b) { return a.path < b.path; }

}  // namespace

// Takes the list by value, so sorting leaves the caller's order alone. Entries with distinct paths
// give the same digest in whatever order they arrive.
std::string skill_content_digest(std::vector<CachedFile> files) {
  std::sort(files.begin(), files.end(), by_path);
  json::CompactWriter out;
  out.begin_array();
  for (const auto& f : files) write(out, f);
  out.end_array();
  return sha256_hex(out.text());
}

// A failure to read, parse or walk counts as not ready and is not reported. The manifest is
// compared first and the listed files are matched last.
bool is_package_ready(const fs::path& directory, std::string_view fingerprint, SkillFileOps& ops) {
  auto bytes = read_cached_file(directory, kReadyManifestName, kMaxManifestBytes, ops);
  if (!bytes) return false;
  auto manifest = parse_ready_manifest(*bytes);
  if (!manifest || manifest->fingerprint != fingerprint) return false;
  auto found = walk_files(directory, {directory / "skills"}, kMaxWalkEntries, ops);
  if (!found) return false;
  std::set<std::string> listed;
  for (const auto& f : manifest->files) listed.insert(f.path);
  // Equality works both ways: an unlisted extra file fails the package just like a listed file
  // that is gone.
  if (*found != listed) return false;
  return cached_files_match(directory, manifest->files, ops);
}

Result<> verify_prepared_packages(const std::vector<fs::path>& packages, const fs::path& staging,
                                  std::string_view fingerprint, SkillFileOps& ops) {
  if (auto ok = ensure_shared_directory(staging / "skills", ops); !ok) return ok;
  std::map<std::string, MergedSkill> skills;
  for (const auto& package : packages) {
    // Read with the same guard and limit as the readiness check that accepted it.
    auto bytes = TRY(read_cached_file(package, kReadyManifestName, kMaxManifestBytes, ops));
    auto manifest = TRY(parse_ready_manifest(bytes));
    std::map<std::string, std::vector<CachedFile>> by_skill;
    for (const auto& file : manifest.files) {
      const auto first = file.path.find('/');
      if (first == std::string::npos) return std::unexpected(std::string("Invalid cached Skill path"));
      // "skills/foo/a.md" has slashes at 6 and 10, so the name is substr(7, 3), "foo". Without a
      // second slash the rest of the path is the name.
      const auto second = file.path.find('/', first + 1);
      by_skill[file.path.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1)]
          .push_back(file);
    }
    for (auto& [name, files] : by_skill) {
      std::sort(files.begin(), files.end(), by_path);
      std::string digest = skill_content_digest(files);
      if (auto it = skills.find(name); it != skills.end()) {
        // The digest covers the manifest entries, so a later copy with an equal digest is skipped
        // without reading its files.
        if (it->second.digest != digest)
          return std::unexpected(fmt::format("Conflicting shared Skill packages: {}", name));
        continue;
      }
      skills.emplace(name, MergedSkill{std::move(digest), package, std::move(files)});
    }
  }

  std::vector<CachedFile> merged;
  // The map walks Skills by name and each list is sorted by path, so the merged manifest has the
  // same order whatever the order of the packages.
  for (const auto& [name, skill] : skills) {
    for (const auto& file : skill.files) {
      const fs::path destination = staging / file.path;
      if (!destination.has_parent_path()) return std::unexpected(std::string("Invalid Skill path"));
      if (auto ec = ops.create_directories(destination.parent_path())) return std::unexpected(io_error_text(ec));
      auto bytes = TRY(read_cached_file(skill.package, file.path, kMaxCachedSkillFileBytes, ops));
      if (auto ec = ops.replace_file(destination, bytes)) return std::unexpected(io_error_text(ec));
      merged.push_back(file);
    }
  }
  // The merged copies are on disk before they can be published.
  if (auto ec = ops.sync_file_system(staging)) return std::unexpected(io_error_text(ec));
  if (auto ok =
          write_ready_manifest(staging / kReadyManifestName, ReadyManifest{std::string(fingerprint), merged}, ops);
      !ok) {
    return ok;
  }
  // Reads the copies back from staging, so a stray file left there under `skills` fails the merge
  // before anything is published.
  if (!is_package_ready(staging, fingerprint, ops)) {
    return std::unexpected(std::string("Shared Skill installation verification failed"));
  }
  return {};
}

// names covers what may leave the shared directory, install_names what enters it. With previous
// Skills {a, b} and new ones {b, c}, names gets a, b and c but install_names only b and c, so a is
// backed up and not replaced.
Result<> prepare_shared_skill_manifest(const fs::path& staging, const fs::path& shared, const fs::path& transaction,
                                       const std::optional<ReadyManifest>& current, bool legacy_present,
                                       const std::vector<experts::Expert>& experts, SkillFileOps& ops) {
  auto merged = TRY(read_ready_manifest(staging, kReadyManifestName, ops));
  if (!merged.has_value()) return std::unexpected(std::string("Missing prepared Skill manifest"));
  auto new_names = TRY(validate_shared_skill_manifest((merged)->files));
  NameSet names = new_names;
  if (current) {
    auto previous_names = TRY(validate_shared_skill_manifest(current->files));
    names.insert(previous_names.begin(), previous_names.end());
  }
  NameSet install_names = new_names;
  for (const auto record : {kSharedManifestName, kCatalogFileName}) {
    names.emplace(record);
    install_names.emplace(record);
  }
  if (legacy_present) names.emplace(kLegacyDirectoryName);

  // The publish takes new entries from `skills`, so both records must lie there before it starts;
  // they then change in the same transaction as the Skills.
  if (auto ec = ops.move_entry(staging / kReadyManifestName, staging / "skills" / kSharedManifestName)) {
    return std::unexpected(io_error_text(ec));
  }
  if (auto ok = write_catalog_file(staging / "skills" / kCatalogFileName, InstalledCatalog{experts, *merged}, ops);
      !ok) {
    return ok;
  }
  return publish_shared_skills(staging, shared, transaction, std::move(names), install_names, ops);
}

bool shared_manifest_matches(const std::optional<ReadyManifest>& manifest, std::string_view fingerprint,
                             const fs::path& engine_home, SkillFileOps& ops) {
  // The files are verified only when a manifest is present and its fingerprint matches.
  return manifest && manifest->fingerprint == fingerprint && verify_shared_skills(engine_home, manifest->files, ops);
}

bool installed_catalog_matches(const Result<InstalledCatalog>& loaded, std::string_view fingerprint) {
  return loaded && loaded->manifest.fingerprint == fingerprint;
}

}  // namespace velquor::expert_skills
