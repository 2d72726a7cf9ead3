/*
 * Runs a job on a thread with a larger stack, and builds the set of shared state objects the
 * program starts with. The two functions do not depend on each other. Both report failure as an
 * error text, and the second gives back either the full set of states or none.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstring>

#include <fmt/format.h>

#include "platform/folders.hpp"

namespace velquor {

Result<void> run_on_large_stack(const std::function<void()>& work) {
  constexpr size_t kStack = 8 * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread{};
  if (rc == 0) {
    // pthread_create returns its error code instead of setting errno, so rc carries the failure of
    // either call to the check below. Passing the address of work is enough, since the join keeps
    // the caller's object alive until the thread is done.
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<const std::function<void()>*>(arg))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&work));
  }
  // Runs on both paths; a thread that was created no longer needs the attributes.
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(fmt::format("{} (os error {})", std::strerror(rc), rc));
  pthread_join(thread, nullptr);
  return {};
}

Result<ManagedStates> create_managed_states() {
  namespace folders = platform::folders;
  ManagedStates s;
  // 1 and 2: the icon cache (nothing is created on disk) and notification navigation.
  s.artifact_cache =
      std::make_shared<commands::artifact::ArtifactApplicationCache>(commands::artifact::ArtifactApplicationCache{
          std::make_shared<const std::filesystem::path>(folders::artifact_icon_cache_dir())});
  s.navigation = std::make_shared<notification::NotificationNavigationState>();
  // 3: the session state, rooted in the home folder.
  const auto home = folders::profile_dir();
  // Returning here drops s and the two states already made, so the caller never gets a partly
  // filled set.
  if (!home) return std::unexpected(std::string("Could not determine home directory for managed sessions"));
  const auto root = *home / "Velquor" / "workspace" / "session-directories";
  const auto history_home = folders::profile_dir();
  if (!history_home) return std::unexpected(std::string("Could not determine expert history directory"));
  s.morvanta = std::make_shared<commands::morvanta::MorvantaState>(
      root, std::make_shared<expert_history::ExpertHistoryStore>(*history_home / ".velquor/expert-history"));
  // 4 to 6.
  s.skills = std::make_shared<expert_skills::ExpertSkillsState>();
  s.titles = std::make_shared<commands::session_title::SessionTitleState>();
  s.titles->path = folders::store_data_dir() / "Velquor/session-metadata.json";
  s.reactions = std::make_shared<commands::assistant_reaction::AssistantReactionState>();
  s.reactions->path = folders::store_data_dir() / "Velquor/assistant-reactions.json";
  s.composer_records = std::make_shared<commands::composer_records::ComposerRecordsState>();
  s.composer_records->path = folders::store_data_dir() / "Velquor/composer-records.json";
  return s;
}

}  // namespace velquor
