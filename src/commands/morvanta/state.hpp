#pragma once
// MorvantaState: the one managed state behind all session commands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "commands/morvanta/pending_parts.hpp"
#include "expert_history/store.hpp"
#include "runtime/guarded.hpp"

namespace velquor::commands::morvanta {

using velquor::morvanta::MorvantaClient;

struct RolloutSummary {
  std::optional<std::int64_t> last_user_message_millis;
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
};

// "Async" locks are timed mutexes, so the exit path can bound its wait for the client slot.
using AsyncMutex = std::timed_mutex;

struct MorvantaState {
  // Managed root of the session directories; set once at start-up.
  std::filesystem::path session_root;
  // Per-session expert history files, serialised by the store's own lock.
  std::shared_ptr<expert_history::ExpertHistoryStore> expert_history;
  // The running engine: empty before the first start, after a stop and after a failed start.
  runtime::Shared<std::shared_ptr<MorvantaClient>, AsyncMutex> client =
      runtime::make_shared_guarded<std::shared_ptr<MorvantaClient>, AsyncMutex>();
  runtime::Shared<std::map<std::string, std::string>, AsyncMutex> runtime_dirs =
      runtime::make_shared_guarded<std::map<std::string, std::string>, AsyncMutex>();
  runtime::Shared<std::map<std::string, std::string>, AsyncMutex> workspace_dirs =
      runtime::make_shared_guarded<std::map<std::string, std::string>, AsyncMutex>();
  runtime::Shared<std::map<std::string, std::string>, AsyncMutex> rollout_paths =
      runtime::make_shared_guarded<std::map<std::string, std::string>, AsyncMutex>();
  runtime::Shared<std::set<std::string>, AsyncMutex> background_conversations =
      runtime::make_shared_guarded<std::set<std::string>, AsyncMutex>();
  runtime::Shared<TitleJobQueue, AsyncMutex> title_jobs = runtime::make_shared_guarded<TitleJobQueue, AsyncMutex>();
  runtime::Shared<std::map<std::uint64_t, PendingRequest>, AsyncMutex> pending_requests =
      runtime::make_shared_guarded<std::map<std::uint64_t, PendingRequest>, AsyncMutex>();
  // Lets the health check reach the engine without the client lock.
  runtime::Guarded<std::weak_ptr<MorvantaClient>> client_weak;
  // Rollout path -> the cwd of its session_meta record (or none).
  runtime::Guarded<std::map<std::string, std::optional<std::string>>> session_cwd_cache;
  runtime::Guarded<std::map<std::string, ExpertSessionConfiguration>, AsyncMutex> expert_sessions;
  // Rollout path -> last user-message time, last-write time and size of the file when scanned.
  runtime::Guarded<std::map<std::string, RolloutSummary>> summary_cache;

  MorvantaState(std::filesystem::path root, std::shared_ptr<expert_history::ExpertHistoryStore> history)
      : session_root(std::move(root)), expert_history(std::move(history)) {}
};

}  // namespace velquor::commands::morvanta
