#pragma once
// The prepared expert catalogue: absent until a preparation of the shared expert skills (or
// its fallback to the installed catalogue) has succeeded, and absent again while the next
// one runs. Only the preparation writes it; the engine start and the expert commands read
// it under its lock.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "experts/records.hpp"
#include "runtime/guarded.hpp"

namespace velquor::expert_skills {

using PreparedCatalog = std::optional<std::vector<experts::Expert>>;

class ExpertSkillsState {
 public:
  using Lock = runtime::Guarded<PreparedCatalog, std::timed_mutex>;

  ExpertSkillsState() = default;
  ExpertSkillsState(const ExpertSkillsState&) = delete;
  ExpertSkillsState& operator=(const ExpertSkillsState&) = delete;

  // Waits for the lock; the catalogue is reachable through the returned access while it lives.
  Lock::Access lock() { return catalog_.lock(); }
  // Bounded wait; null when the lock was not free in time.
  template <typename Rep, typename Period>
  std::unique_ptr<Lock::Access> try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    return catalog_.try_lock_for(wait);
  }

 private:
  Lock catalog_;
};

inline constexpr const char* kSkillsNotPrepared = "Shared expert Skills must be prepared before starting Morvanta";

// Waits for the state's lock; fails with kSkillsNotPrepared while no catalogue is prepared.
// Changes nothing.
inline Result<void> require_prepared_expert_skills(ExpertSkillsState& skills) {
  auto catalog = skills.lock();
  if (!catalog->has_value()) return std::unexpected(std::string(kSkillsNotPrepared));
  return {};
}

}  // namespace velquor::expert_skills
