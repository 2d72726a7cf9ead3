#pragma once
#include <mutex>
#include <optional>
#include <vector>

namespace velquor::expert_skills {

struct PreparedExpert {};

// The prepared expert catalogue, absent until the skills have been prepared.
struct ExpertSkillsState {
  std::timed_mutex mutex;
  std::optional<std::vector<PreparedExpert>> prepared;
};

}  // namespace velquor::expert_skills
