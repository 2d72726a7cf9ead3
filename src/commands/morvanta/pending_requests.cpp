/*
 * Reads and prunes the pending engine requests and the notes of which engine generation filed each
 * id. Ids repeat from one engine to the next, so the pruning compares generations as well as ids.
 */
#include "commands/morvanta/pending_requests.hpp"

#include <set>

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
  return nlohmann::json{
      {"generation", request.generation}, {"id", request.id}, {"method", request.method}, {"params", request.params}};
}

void forget_pending_request(MorvantaState& state, std::uint64_t id, std::optional<std::uint64_t> generation) {
  {
    auto pending = state.pending_requests->lock();
    // With generation 2 given, an entry for the same id filed by generation 3 stays. Without one,
    // the id alone decides.
    if (auto it = pending->find(id); it != pending->end() && (!generation || it->second.generation == *generation)) {
      pending->erase(it);
    }
  }
  auto origins = state.request_origins->lock();
  // The note is compared with the running engine, not with the `generation` argument, so a note
  // left by an earlier engine stays.
  if (auto it = origins->find(id); it != origins->end() && it->second == state.engine_generation->load()) {
    origins->erase(it);
  }
}

void forget_request_origins_of_gone_engines(MorvantaState& state, std::uint64_t leaving_generation) {
  std::set<std::uint64_t> still_pending;
  for (const auto& [id, request] : *state.pending_requests->lock()) {
    if (request.generation == leaving_generation) still_pending.insert(id);
  }
  auto origins = state.request_origins->lock();
  std::erase_if(*origins, [&](const auto& entry) {
    // When generation 5 leaves, notes of generation 4 go, a note of 5 stays only while its id is
    // pending under 5, and notes of 6 are untouched.
    return entry.second < leaving_generation ||
           (entry.second == leaving_generation && !still_pending.contains(entry.first));
  });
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
