#pragma once
// Catalogue installation: turns the list of experts the window fetched into the engine's
// shared Skills, taking the cheapest road that gives the right Skills:
//   - nothing when the installed Skills already belong to exactly this list;
//   - only a new installed-catalogue record when the Skills match but the record does not;
//   - otherwise one prepared package per expert (reused when the expert did not change,
//     else downloaded, inspected and extracted), merged and published in one transaction.
#include <filesystem>
#include <functional>
#include <vector>

#include "utils/result.hpp"
#include "experts/download.hpp"
#include "experts/records.hpp"
#include "expert_skills/file_ops.hpp"
#include "expert_skills/state.hpp"
#include "runtime/task_pool.hpp"

namespace velquor::experts {

namespace fs = std::filesystem;

inline constexpr std::string_view kLogTarget = "velquor::experts";
inline constexpr std::size_t kMaxCatalogExperts = 128;
inline constexpr std::size_t kMaxSkillPackageUrls = 64;
inline constexpr std::uint64_t kMaxExpertExtractedBytes = 256ull * 1024 * 1024;
inline constexpr std::size_t kMaxExpertExtractedFiles = 8192;

// What an installation works with besides the catalogue.
struct InstallEnvironment {
  // One package fetcher per expert.
  FetcherFactory fetchers;
  // Runs a blocking job (an archive inspection) and returns once it has ended. Empty: the
  // job runs on `blocking_pool` (the runtime's blocking pool when none).
  std::function<void(const std::function<void()>&)> run_blocking;
  runtime::TaskPool* blocking_pool = nullptr;
  expert_skills::SkillFileOps* ops = &expert_skills::SkillFileOps::system();
};

// Takes the lock of `skills` for the whole run: absent from the start, the list on success.
Result<> install_expert_catalog(const std::vector<Expert>& experts, expert_skills::ExpertSkillsState& skills,
                                const fs::path& engine_home, const InstallEnvironment& environment);

// Prepares one expert's package in an empty staging directory.
Result<> prepare_expert_package(const Expert& expert, const fs::path& stage, const InstallEnvironment& environment);

}  // namespace velquor::experts
