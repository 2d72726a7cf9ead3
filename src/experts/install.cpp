/*
 * Installs a list of experts as shared skills under the engine's home directory. The entry point
 * holds the state's lock while install_locked validates the list, runs the recovery steps, reads
 * the manifests and decides how much has to be done. In a full run an expert becomes a package
 * directory named after its fingerprint, built in a staging directory and moved into place; the
 * packages are then verified into a merge directory and published from there. The in-memory
 * catalogue is set only after all of this has succeeded.
 */
#include "experts/install.hpp"

#include <future>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "expert_history/staged_write.hpp"
#include "expert_skills/archive.hpp"
#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/limits.hpp"
#include "expert_skills/manifest.hpp"
#include "expert_skills/names.hpp"
#include "expert_skills/packages.hpp"
#include "expert_skills/publish.hpp"
#include "experts/skill_url.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"

namespace velquor::experts {

namespace es = velquor::expert_skills;

namespace {

// Runs `job` on the pool and waits for it. False when the pool could not start a thread for
// it: then the job never runs (the pool keeps nothing that refers to this frame).
bool run_on_blocking_pool(runtime::TaskPool& pool, const std::function<void()>& job) {
  std::promise<void> done;
  auto finished = done.get_future();
  try {
    pool.spawn([&] {
      job();
      done.set_value();
    });
  } catch (const std::system_error&) {
    return false;
  }
  finished.wait();
  return true;
}

// An inspection on a blocking thread; a job that ends without a result (it threw, or no
// thread could be started for it) is "Skill extraction failed".
Result<es::InspectedSkill> inspect_blocking(std::string bytes, const fs::path& stage, const InstallEnvironment& env) {
  std::optional<Result<es::InspectedSkill>> outcome;
  const std::function<void()> job = [&] {
    // An exception must not leave the job: it would skip set_value() in run_on_blocking_pool,
    // which waits for it. An inspection's own error is something else; it sits inside outcome and
    // is returned as it is.
    try {
      outcome = es::inspect_skill_archive(bytes, stage, *env.ops);
    } catch (...) {
      outcome.reset();
    }
  };
  if (env.run_blocking) {
    env.run_blocking(job);
  } else {
    (void)run_on_blocking_pool(env.blocking_pool ? *env.blocking_pool : runtime::blocking_pool(), job);
  }
  if (!outcome) return std::unexpected(std::string("Skill extraction failed"));
  return std::move(*outcome);
}

bool valid_identity(const Expert& e) { return es::is_valid_slug(e.id, false) && es::is_valid_slug(e.version, true); }

Result<> validate_catalog(const std::vector<Expert>& experts) {
  const auto invalid = [] { return std::unexpected(std::string("Invalid expert catalog")); };
  if (experts.size() > kMaxCatalogExperts) return invalid();
  std::set<std::string> ids;
  for (const auto& e : experts) {
    // Only the id has to be unique, so two versions of one expert in the list are refused. An
    // empty list passes.
    if (!valid_identity(e) || !ids.insert(e.id).second) return invalid();
  }
  return {};
}

// Whether the package directory can serve this expert again.
bool reusable_package(const fs::path& package, const std::string& fingerprint, es::SkillFileOps& ops) {
  // Every failure below means "not reusable", so a damaged package costs a new preparation instead
  // of ending the installation. The fingerprint is computed afresh from the stored record, because
  // the directory's name alone proves nothing about its content.
  auto bytes = es::read_cached_file(package, "expert.json", es::kMaxExpertRecordBytes, ops);
  if (!bytes) return false;
  auto stored = parse_expert(*bytes);
  if (!stored) return false;
  const std::string stored_fingerprint = expert_fingerprint(*stored);
  return stored_fingerprint == fingerprint && es::is_package_ready(package, stored_fingerprint, ops);
}

void remove_if_present(const fs::path& path, es::SkillFileOps& ops) {
  if (auto exists = es::entry_exists(path, /*follow=*/true, ops); exists && *exists) (void)ops.remove_tree(path);
}

Result<fs::path> prepared_package(const Expert& expert, const fs::path& packages, const fs::path& staging_root,
                                  const InstallEnvironment& env) {
  es::SkillFileOps& ops = *env.ops;
  const std::string fingerprint = expert_fingerprint(expert);
  const fs::path package = packages / fingerprint;
  if (reusable_package(package, fingerprint, ops)) return package;

  auto stage = TRY(expert_history::allocate_staging_directory(staging_root, ops));
  if (auto ok = prepare_expert_package(expert, stage, env); !ok) {
    (void)ops.remove_tree(stage);
    return std::unexpected(fmt::format("Unable to prepare expert {}: {}", expert.id, ok.error()));
  }
  // The package directory is replaced as a whole; a half-prepared one is never found there.
  auto exists = TRY(es::entry_exists(package, /*follow=*/true, ops));
  if (exists) {
    TRY(es::require_real_directory(package, ops));
    if (auto ec = ops.remove_tree(package)) return std::unexpected(es::io_error_text(ec));
  }
  if (auto ec = ops.move_entry(stage, package)) return std::unexpected(es::io_error_text(ec));
  return package;
}

Result<> install_locked(const std::vector<Expert>& experts, const fs::path& home, const InstallEnvironment& env) {
  es::SkillFileOps& ops = *env.ops;
  if (auto ok = validate_catalog(experts); !ok) return ok;

  const fs::path shared = home / "skills";
  const fs::path transaction = home / es::kTransactionDirectoryName;
  const fs::path legacy = shared / es::kLegacyDirectoryName;
  for (const auto& dir : {home, shared}) {
    if (auto ok = es::ensure_shared_directory(dir, ops); !ok) return ok;
  }
  // The recovery steps can change the shared directory and the records, so they come before the
  // manifests are read; a decision based on earlier contents could be outdated.
  if (auto ok = es::recover_skill_publish(shared, transaction, ops); !ok) return ok;
  if (auto ok = es::recover_installed_catalog(home, transaction, ops); !ok) return ok;
  if (auto ok = es::restore_legacy_expert_backup(legacy, home / es::kLegacyBackupDirectoryName, ops); !ok) return ok;

  // The current shared manifest; "rebuilt" unless read from the manifest file itself.
  std::optional<es::ReadyManifest> current;
  bool rebuilt = true;
  auto read = es::read_ready_manifest(shared, es::kSharedManifestName, ops);
  if (!read) {
    // Tells a damaged manifest from an unreadable one: if reading the plain bytes fails too, that
    // error ends the run; if it succeeds, only their content was wrong and the manifest is
    // rebuilt.
    TRY(es::read_cached_file(shared, es::kSharedManifestName, es::kMaxManifestBytes, ops));
    log::warn(es::kLogTarget, "[expert] rebuilding damaged shared Skills manifest: {}", read.error());
  } else if (read->has_value()) {
    current = std::move(**read);
    rebuilt = false;
  }
  // A missing manifest gets here too. The installed catalogue may supply its copy, but rebuilt
  // stays true, which keeps the run from ending early below: the shared manifest has to be written
  // again. If loading fails as well, current stays empty.
  if (rebuilt) {
    if (auto installed = es::load_installed_catalog(home, ops)) current = installed->manifest;
  }

  std::optional<es::ReadyManifest> legacy_manifest;
  auto legacy_exists = TRY(es::entry_exists(legacy, /*follow=*/true, ops));
  if (legacy_exists) {
    auto manifest = TRY(es::read_ready_manifest(legacy, es::kReadyManifestName, ops));
    if (!manifest.has_value()) return std::unexpected(std::string("Unmanaged legacy expert directory"));
    legacy_manifest = std::move(*manifest);
  }

  // The array itself is not used; a list that cannot be serialised ends the run here, before its
  // fingerprint is relied on.
  TRY(es::experts_json_array(experts));
  const std::string fingerprint = es::catalog_fingerprint(experts);

  // With rebuilt false, current is known to hold a value, so dereferencing it for the commit below
  // is valid.
  if (!rebuilt && !legacy_manifest && es::shared_manifest_matches(current, fingerprint, home, ops)) {
    if (es::installed_catalog_matches(es::load_installed_catalog(home, ops), fingerprint)) return {};
    return es::commit_installed_catalog(home, transaction, es::InstalledCatalog{experts, *current}, ops);
  }

  const fs::path packages_root = home / "expert-packages";
  const fs::path staging_root = home / "expert-staging";
  for (const auto& dir : {packages_root, staging_root}) {
    if (auto ok = es::ensure_shared_directory(dir, ops); !ok) return ok;
  }
  std::vector<fs::path> packages;
  // A legacy directory that is ready for this whole list serves as the only package, and nothing
  // is downloaded.
  if (legacy_manifest && es::is_package_ready(legacy, fingerprint, ops)) {
    packages.push_back(legacy);
  } else {
    for (const auto& expert : experts) {
      // The first expert that fails ends the run, but packages already moved into place remain and
      // can be reused by the next attempt.
      auto package = TRY(prepared_package(expert, packages_root, staging_root, env));
      packages.push_back(std::move(package));
    }
  }

  auto merge = TRY(expert_history::allocate_staging_directory(staging_root, ops));
  // Kept in a variable instead of returned at once, so that the merge directory is removed after
  // success and failure alike.
  Result<> published = es::verify_prepared_packages(packages, merge, fingerprint, ops);
  if (published) {
    published = es::prepare_shared_skill_manifest(merge, shared, transaction, current, legacy_manifest.has_value(),
                                                  experts, ops);
  }
  remove_if_present(merge, ops);
  return published;
}

}  // namespace

Result<> prepare_expert_package(const Expert& expert, const fs::path& stage, const InstallEnvironment& env) {
  es::SkillFileOps& ops = *env.ops;
  // Null and empty differ: null is refused as obsolete, while an empty list gives a package
  // without skills.
  if (!expert.skill_package_urls) {
    return std::unexpected(std::string("Expert uses an obsolete package format; refresh the expert list"));
  }
  const auto& urls = *expert.skill_package_urls;
  if (!valid_identity(expert) || urls.size() > kMaxSkillPackageUrls) {
    return std::unexpected(std::string("Invalid expert definition"));
  }
  auto fetcher = TRY(env.fetchers());
  if (auto ec = ops.create_directories(stage / "skills")) return std::unexpected(es::io_error_text(ec));

  // Shared by all fetches of this expert, so the download limit covers their sum.
  DownloadTotals totals;
  std::uint64_t extracted_bytes = 0;
  std::set<std::string> skill_names;
  std::vector<es::CachedFile> files;
  for (const auto& url : urls) {
    auto checked = TRY(check_skill_url(url));
    const auto package_name = skill_package_name_from_url(checked);
    auto bytes = TRY((fetcher)->fetch(checked, totals));
    auto skill = inspect_blocking(std::move(bytes), stage, env);
    if (!skill) return std::unexpected(skill.error());
    // The name comes from the inspected archive, not from the address, and two packages of one
    // expert may not share it.
    if (!skill_names.insert(skill->name).second) return std::unexpected(std::string("Duplicate expert skill name"));
    // The mismatch is only logged. An address without a package name also counts as one, because
    // an empty optional is unequal to any string.
    if (package_name != skill->name) {
      log::warn(kLogTarget, "[expert] skill package name does not match the skill name: package={} skill={}",
                package_name.value_or("<none>"), skill->name);
    }
    for (const auto& file : skill->files) {
      es::EntryStatus status;
      auto ec = ops.lookup(stage / file.path, /*follow=*/false, status);
      // The lookup can report a missing entry as a status without an error, so it is turned into
      // one here.
      if (!ec && status.kind == es::EntryStatus::Kind::missing)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
      if (ec) return std::unexpected(es::io_error_text(ec));
      extracted_bytes += status.size;
    }
    // The sizes are those found on disk. With 8000 files listed, a skill of 192 more reaches 8192
    // and passes, while one of 193 is refused.
    if (extracted_bytes > kMaxExpertExtractedBytes || files.size() + skill->files.size() > kMaxExpertExtractedFiles) {
      return std::unexpected(std::string("Expert extracted content exceeds size limit"));
    }
    files.insert(files.end(), skill->files.begin(), skill->files.end());
  }
  if (auto ok = es::write_ready_manifest(stage / es::kReadyManifestName,
                                         es::ReadyManifest{expert_fingerprint(expert), std::move(files)}, ops);
      !ok) {
    return ok;
  }
  // reusable_package needs this record besides the ready manifest; prepared_package moves the
  // stage to its final place only after both are written.
  return es::write_limited_record(stage / "expert.json", to_compact_json(expert), es::kMaxExpertRecordBytes,
                                  "Expert definition exceeds size limit", ops);
}

Result<> install_expert_catalog(const std::vector<Expert>& experts, expert_skills::ExpertSkillsState& skills,
                                const fs::path& engine_home, const InstallEnvironment& environment) {
  auto catalog = skills.lock();
  // Cleared before validation, so even a refused list leaves no catalogue behind and
  // require_prepared_expert_skills fails until a later run succeeds.
  catalog->reset();
  auto result = install_locked(experts, engine_home, environment);
  if (result) *catalog = experts;
  return result;
}

}  // namespace velquor::experts
