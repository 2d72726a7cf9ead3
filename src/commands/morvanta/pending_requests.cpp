#include "commands/morvanta/pending_requests.hpp"

namespace velquor::commands::morvanta {

std::string conversation_of_request(const nlohmann::json& params) {
  if (!params.is_object()) return {};
  for (const char* key : {"conversationId", "sessionId"}) {
    auto it = params.find(key);
    if (it != params.end()) return it->is_string() ? it->get<std::string>() : std::string();
  }
  return {};
}

nlohmann::json pending_request_json(const PendingRequest& request) {
  return nlohmann::json{{"id", request.id}, {"method", request.method}, {"params", request.params}};
}

std::vector<PendingRequest> snapshot_pending_requests(MorvantaState& state) {
  std::vector<PendingRequest> copies;
  {
    auto pending = state.pending_requests->lock();
    copies.reserve(pending->size());
    for (const auto& [id, request] : *pending) copies.push_back(request);
  }
  // The map is ordered by id already.
  return copies;
}

}  // namespace velquor::commands::morvanta
