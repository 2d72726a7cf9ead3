#pragma once
// Starting and stopping the engine, and the clearing of the session state that both do.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"
#include "commands/morvanta/state.hpp"
#include "commands/session_title/state.hpp"
#include "expert_skills/state.hpp"
#include "invocation.hpp"

namespace velquor::commands::morvanta {

// The parent folder of the title store (or ".") joined with "session-title-jobs".
std::filesystem::path session_title_jobs_root(const std::filesystem::path& title_store_path);

// Empties the pending requests, expert configurations, directory and rollout bindings,
// background conversations, title queue and the session_meta cache, one lock at a time.
void clear_session_state(MorvantaState& state);

// Removes the retired expert histories (directories under <history root>/deleted) last
// written more than seven days before `now`, holding the store's lock.
void remove_retired_histories(expert_history::ExpertHistoryStore& store, std::chrono::system_clock::time_point now);

// WRENFOLD, MORVANTA_HOME and PATH for the engine, in this order.
std::vector<std::pair<std::string, std::string>> engine_environment();

// Closes the engine in the slot (first through the weak handle, so a command that holds the
// slot while it waits on a silent engine lets go), clears the state. Never fails.
void morvanta_stop(MorvantaState& state);

// Closes the running engine and one being started through their weak handles, without the
// slot's lock: a command that holds the slot while it waits on a silent engine then lets go.
void close_engines_through_weak_handles(MorvantaState& state);

// Starts a fresh engine (closing a running one first) and its relays. The slot is held
// from the check of the prepared Skills until the new engine is stored.
Result<void> morvanta_start(AppHandle& app, MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                            const session_title::SessionTitleState& titles);

}  // namespace velquor::commands::morvanta
