#pragma once
// The application-wide states that start-up creates, in their order of creation.
// Commands take them by key; each lives until the process ends.
#include <memory>

#include "commands/artifact/application_cache.hpp"
#include "commands/assistant_reaction/state.hpp"
#include "commands/composer_records/state.hpp"
#include "commands/morvanta/state.hpp"
#include "commands/session_title/state.hpp"
#include "expert_skills/state.hpp"
#include "notification/navigation_state.hpp"

namespace velquor {

struct ManagedStates {
  std::shared_ptr<commands::artifact::ArtifactApplicationCache> artifact_cache;
  std::shared_ptr<notification::NotificationNavigationState> navigation;
  std::shared_ptr<commands::morvanta::MorvantaState> morvanta;
  std::shared_ptr<expert_skills::ExpertSkillsState> skills;
  std::shared_ptr<commands::session_title::SessionTitleState> titles;
  std::shared_ptr<commands::assistant_reaction::AssistantReactionState> reactions;
  std::shared_ptr<commands::composer_records::ComposerRecordsState> composer_records;
};

}  // namespace velquor
