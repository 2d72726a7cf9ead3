#pragma once
// The engine requests that await the user (approvals and questions) as the session
// commands see them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/morvanta/state.hpp"

namespace velquor::commands::morvanta {

// The conversation a request belongs to: params.conversationId when params holds that
// member (a non-text value counts as ""), else params.sessionId (likewise), else "".
std::string conversation_of_request(const nlohmann::json& params);

// {"id", "method", "params"}: the payload of `morvanta-approval` and an element of the
// approval list.
nlohmann::json pending_request_json(const PendingRequest& request);

// Copies of every pending request, by ascending id.
std::vector<PendingRequest> snapshot_pending_requests(MorvantaState& state);

}  // namespace velquor::commands::morvanta
