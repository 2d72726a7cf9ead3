#pragma once
// MorvantaState: the one managed state behind all session commands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/morvanta/expert_configuration.hpp"
#include "commands/morvanta/kept_listing.hpp"
#include "commands/morvanta/listing_deletions.hpp"
#include "commands/morvanta/listing_probes.hpp"
#include "commands/morvanta/title_job_queue.hpp"
#include "expert_history/store.hpp"
#include "morvanta/types.hpp"
#include "runtime/guarded.hpp"
#include "runtime/thread_group.hpp"

namespace velquor::morvanta {
class MorvantaClient;  // the running engine and its connection
}

namespace velquor::commands::morvanta {

using velquor::morvanta::MorvantaClient;

// "Async" locks are timed mutexes, so the exit path can bound its wait for the client slot.
using AsyncMutex = std::timed_mutex;

// An engine request that awaits the user's answer.
struct PendingRequest {
  std::uint64_t id = 0;
  std::string method;  // "execCommandApproval", "applyPatchApproval" or "requestUserInput"
  nlohmann::json params;
  std::optional<velquor::morvanta::RunningTurn> running_turn;
  // The engine generation (see MorvantaState::engine_generation) whose engine sent it.
  std::uint64_t generation = 0;
};

// What the last listing found in one rollout file.
struct RolloutSummary {
  nlohmann::json last_user_message_at;  // the timestamp value as found, null for none
  std::uint64_t modified_nanos = 0;     // last-write time of the file when scanned
  std::uint64_t size = 0;
  // Where a scan of the file, grown since, goes on (see UserMessageScan).
  double key = 0;
  std::uint64_t settled = 0;
  std::string tail;
};

using ClientSlot = runtime::Shared<std::shared_ptr<MorvantaClient>, AsyncMutex>;

// Lock order. A thread that holds more than one of these locks takes them in this order:
//   1. client (the slot; held across engine calls)
//   2. the expert history store's lock (expert_history->acquire())
//   3. expert_sessions
//   4. workspace_dirs
//   5. runtime_dirs
//   6. pending_requests
//   7. request_origins
// listing_deletions is taken before expert_sessions, workspace_dirs, runtime_dirs and
// rollout_paths when a listing writes its bindings, and alone otherwise.
// Every other lock here (client_weak, starting_client, rollout_paths, background_conversations,
// title_jobs, session_cwd_cache, summary_cache, listed_paths, kept_listing) is held alone: nothing else is locked while
// it is held. Outside this state, the expert catalog's lock and the title file's lock come
// after the client slot, and the engine's own locks (its turn lifecycle, its pending calls)
// are taken last.
struct MorvantaState {
  // Managed root of the session directories; set once at start-up.
  std::filesystem::path session_root;
  // Per-session expert history files, serialised by the store's own lock.
  std::shared_ptr<expert_history::ExpertHistoryStore> expert_history;
  // The running engine: empty before the first start, after a stop and after a failed start.
  ClientSlot client = runtime::make_shared_guarded<std::shared_ptr<MorvantaClient>, AsyncMutex>();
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
  // Lets the health check (and a stop that must not wait behind a stuck call) reach the
  // engine without the client lock.
  runtime::Guarded<std::weak_ptr<MorvantaClient>> client_weak;
  // Rollout path -> the cwd of its session_meta record (or none).
  runtime::Guarded<std::unordered_map<std::string, std::optional<std::string>>> session_cwd_cache;
  runtime::Guarded<std::map<std::string, ExpertSessionConfiguration>, AsyncMutex> expert_sessions;
  // Rollout path -> last user-message time, last-write time and size of the file when scanned.
  runtime::Guarded<std::unordered_map<std::string, RolloutSummary>> summary_cache;
  // What the last listing looked at: the next one looks at it again while it waits for the
  // engine's answer, and then at whatever else its answer names.
  runtime::Guarded<std::shared_ptr<const ListedPaths>> listed_paths;
  // What the last listing made of each session it listed (see KeptListing).
  runtime::Guarded<std::shared_ptr<const KeptListing>> kept_listing;
  // The sessions deleted while each running listing pages and binds.
  ListingDeletions listing_deletions;

  // Advanced, under the client lock, whenever an engine leaves or enters the slot, so an
  // engine request can be tied to the engine that sent it.
  std::shared_ptr<std::atomic<std::uint64_t>> engine_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Request id -> generation of the engine that last filed a request with that id.
  runtime::Shared<std::map<std::uint64_t, std::uint64_t>> request_origins =
      runtime::make_shared_guarded<std::map<std::uint64_t, std::uint64_t>>();
  // An engine being started: reachable by a stop (and the exit) before it is in the slot,
  // so a start that waits on a silent engine can be ended.
  runtime::Guarded<std::weak_ptr<MorvantaClient>> starting_client;
  // The relay tasks (they end on their own after their engine is gone); the exit path joins
  // them before the application they report to goes away.
  runtime::ThreadGroup relays;
  // The title worker and its jobs: they report to the application too, so the exit path
  // closes the title queue and joins them before the application goes away.
  runtime::ThreadGroup title_tasks{"velquor-title"};
  // Requested once, by the exit: the holders of the client slot that wait on something
  // other than an engine (a start's version check, skill downloads) give up at once, so
  // that the exit gets the slot and the holders end before the application goes.
  std::stop_source exiting;

  // `relay_starter` starts the relay threads (tests hand in one that refuses).
  MorvantaState(std::filesystem::path root, std::shared_ptr<expert_history::ExpertHistoryStore> history,
                runtime::ThreadStarter relay_starter = runtime::start_system_thread)
      : session_root(std::move(root)),
        expert_history(std::move(history)),
        relays("velquor-relay", std::move(relay_starter)) {}
};

// Closes an engine and waits (bounded) for it to end; used by the exit path.
void close_engine_client(const std::shared_ptr<MorvantaClient>& client);

}  // namespace velquor::commands::morvanta
