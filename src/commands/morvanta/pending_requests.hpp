#pragma once
// The engine requests that await the user (approvals and questions) as the session
// commands see them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/morvanta/state.hpp"

namespace velquor::commands::morvanta {

// The conversation a request belongs to: params.conversationId when params holds that
// member (a non-text value counts as ""), else params.sessionId (likewise), else "".
std::string conversation_of_request(const nlohmann::json& params);

// {"generation", "id", "method", "params"}: the payload of `morvanta-approval` and an element
// of the approval list. The generation names the engine that asked; its ids start at 1 again.
nlohmann::json pending_request_json(const PendingRequest& request);

// Drops a request that was answered (or given up): its pending entry (only when it is of
// `generation`, when one is given), and the note of the engine that filed it while that
// engine still runs.
void forget_pending_request(MorvantaState& state, std::uint64_t id,
                            std::optional<std::uint64_t> generation = std::nullopt);

// Called, under the client lock, when the engine of `leaving_generation` leaves the slot:
// the notes of older engines go, and of the leaving engine only the requests still pending
// stay noted, so a late answer to one of them is refused rather than sent to the next engine.
void forget_request_origins_of_gone_engines(MorvantaState& state, std::uint64_t leaving_generation);

// Copies of every pending request, by ascending id.
std::vector<PendingRequest> snapshot_pending_requests(MorvantaState& state);

}  // namespace velquor::commands::morvanta
