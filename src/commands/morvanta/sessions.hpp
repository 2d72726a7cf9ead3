#pragma once
// The session commands over MorvantaState. Each returns its JSON answer or its error text.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "commands/morvanta/state.hpp"
#include "commands/session_title/state.hpp"
#include "invocation.hpp"

namespace velquor::commands::morvanta {

using CommandOutcome = Result<nlohmann::json>;

// A new engine conversation in a new session directory (under the managed root, or inside
// the workspace folder `directory`).
CommandOutcome morvanta_new_session(MorvantaState& state, const std::optional<std::string>& directory);

// Resumes the conversation of a rollout file with fresh base instructions and binds it.
CommandOutcome morvanta_activate_session(MorvantaState& state, const std::string& path,
                                         const std::optional<std::string>& directory);

// The engine's conversation list, enriched with each session's directories and the time
// of its last user message.
CommandOutcome morvanta_list_sessions(MorvantaState& state, const session_title::SessionTitleState& titles);

// Most pages one listing asks the engine for: 100,000 sessions at 200 a page, far above any
// real list. An engine that keeps giving new cursors is stopped there, with a warning.
inline constexpr std::size_t kMaxListingPages = 500;

// The engine's first answer with the items of every further page (`next_page(cursor)`)
// appended to its primary item array, while each answer names a cursor not seen before and
// until `max_pages` pages were read; the first failed page fails the listing.
Result<nlohmann::json> page_through_listing(nlohmann::json first,
                                            const std::function<Result<nlohmann::json>(const std::string&)>& next_page,
                                            std::size_t max_pages = kMaxListingPages);

// Drops from an answer's item arrays the items of the `deleted` sessions.
void drop_listed_sessions(nlohmann::json& answer, const std::set<std::string>& deleted);

// Writes the directory bindings a listing found, for sessions without a configured expert
// that were not deleted while it ran, and only where the map's entry is as the listing saw it
// when it began (`seen_at_start`): absent then and now, or holding the same directory.
void bind_listed_directories(MorvantaState& state, runtime::Shared<std::map<std::string, std::string>, AsyncMutex>& map,
                             const std::map<std::string, std::string>& seen_at_start,
                             const std::vector<std::pair<std::string, std::string>>& bindings,
                             const std::set<std::string>& deleted);

// Deletes a session: the engine conversation, its expert history, bindings, title,
// attachment folders and (when ownership is proven) its session directory.
CommandOutcome morvanta_delete_session(AppHandle& app, MorvantaState& state,
                                       const session_title::SessionTitleState& titles, const std::string& session_id,
                                       const std::string& rollout_path, const std::optional<std::string>& directory);

// Interrupts the session's task and waits until it has ended; refuses its pending requests.
CommandOutcome morvanta_stop_and_wait(MorvantaState& state, const std::string& session_id, bool internal);

CommandOutcome morvanta_list_approvals(MorvantaState& state);
// An answer names the request's id and the generation of the engine that asked it (both as the
// request's event and listing give them): it reaches only that request of that engine, and is
// refused, unwritten and unrecorded, when that engine is no longer the one running.
CommandOutcome morvanta_respond_approval(MorvantaState& state, std::uint64_t request_id, std::uint64_t generation,
                                         const std::string& decision);
CommandOutcome morvanta_respond_user_input(MorvantaState& state, std::uint64_t request_id, std::uint64_t generation,
                                           const std::map<std::string, std::string>& answers);
CommandOutcome morvanta_interrupt(MorvantaState& state, const std::string& session_id);

}  // namespace velquor::commands::morvanta
