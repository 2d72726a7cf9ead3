// Recording how an expert offer ended (accepted, declined, expired, or answered by new
// input) and updating the session's recommendation policy. Needs no engine.
#include <algorithm>
#include <chrono>
#include <limits>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/expert_commands.hpp"
#include "utils/json/compact_writer.hpp"
#include "utils/json/equal.hpp"

namespace velquor::commands::morvanta {
namespace {

// Absent inputs match only absent inputs, not an empty list. Two lists match when they have the
// same length and equal values in the same order.
bool same_inputs(const std::optional<std::vector<Json>>& a, const std::optional<std::vector<Json>>& b) {
  if (!a || !b) return !a && !b;
  return a->size() == b->size() && std::equal(a->begin(), a->end(), b->begin(),
                                              [](const Json& x, const Json& y) { return json::json_equal(x, y); });
}

Result<void> check_inputs(const std::optional<std::vector<Json>>& inputs) {
  if (!inputs) return {};
  const auto invalid = [] { return std::unexpected(std::string("Invalid appended expert input")); };
  // A given list must hold 1 to 128 entries; "no inputs" is expressed by leaving the list out.
  if (inputs->empty() || inputs->size() > kMaxAppendedInputs) return invalid();
  // The size limit applies to the compact text of the whole array, brackets and commas included,
  // and a list that cannot be written counts as invalid too.
  auto compact = json::write_compact(Json(*inputs));
  if (!compact || compact->size() > kMaxAppendedInputBytes) return invalid();
  return {};
}

// A rejection lists the expert once, counts up (saturating) and stops recommendations at
// two in a row; an acceptance resets the count unless recommendations are stopped.
Result<expert_history::RecommendationPolicy> next_policy(expert_history::RecommendationPolicy policy,
                                                         const std::string& target, bool accepted) {
  if (accepted) {
    if (!policy.stopped) policy.consecutive_rejections = 0;
    return policy;
  }
  auto& ids = policy.rejected_expert_ids;
  // Rejecting the same expert twice from a count of 0 leaves one id in the list but moves the
  // count to 1 and then 2, which sets `stopped`. The limit of 128 is tested for new ids only, so a
  // listed expert can still be rejected when the list is full.
  if (std::find(ids.begin(), ids.end(), target) == ids.end()) {
    if (ids.size() >= kMaxRejectedExperts) return std::unexpected(std::string("Too many rejected experts"));
    ids.push_back(target);
  }
  if (policy.consecutive_rejections < std::numeric_limits<std::uint32_t>::max()) ++policy.consecutive_rejections;
  if (policy.consecutive_rejections >= 2) policy.stopped = true;
  return policy;
}

Json decision_json(const expert_history::ExpertChoiceDecision& decision) {
  Json inputs = decision.appended_inputs ? Json(*decision.appended_inputs) : Json(nullptr);
  return Json{{"requestedAccepted", decision.requested_accepted},
              {"accepted", decision.accepted},
              {"decidedAt", decision.decided_at},
              {"appendedInputs", std::move(inputs)}};
}

}  // namespace

Result<std::uint64_t> system_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would turn into a huge unsigned number in the cast below, so it is reported
  // as an error.
  if (since.count() < 0) return std::unexpected(std::string("system clock is set before 1970-01-01"));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Works on a loaded copy under the store's lock and saves last, so an error before the save leaves
// the stored history as it was. The clock is read and the inputs are checked before the lock is
// taken.
CommandOutcome morvanta_decide_expert_question(MorvantaState& state, const DecisionRequest& request,
                                               const MillisClock& clock) {
  const auto decided_at = TRY(clock());
  TRY(check_inputs(request.appended_inputs));

  auto& store = *state.expert_history;
  auto lock = store.acquire();
  auto history = TRY(store.load_existing(request.session_id));
  if (history.attempts.empty() || history.attempts.back().context.logical_turn_id != request.logical_turn_id ||
      history.attempts.back().internal_stop) {
    return std::unexpected(std::string("Expert decision has no matching running task"));
  }
  auto& attempt = history.attempts.back();
  if (!attempt.choice || attempt.choice->offer.request_id != request.request_id) {
    return std::unexpected(std::string("Expert choice identity mismatch"));
  }
  auto& choice = *attempt.choice;
  if (choice.decision) {
    // A repeat is compared with what was requested, not with the outcome. An acceptance that came
    // too late is stored as requested true, accepted false; sending it again matches and returns
    // the same decision with its first time, and the policy is not counted twice.
    if (choice.decision->requested_accepted != request.accepted ||
        !same_inputs(choice.decision->appended_inputs, request.appended_inputs)) {
      return std::unexpected(std::string("Expert choice was already resolved differently"));
    }
  } else {
    if (choice.offer.kind == "switch" && request.appended_inputs) {
      return std::unexpected(std::string("Resolve expert switch before appending input"));
    }
    expert_history::ExpertChoiceDecision decision;
    decision.requested_accepted = request.accepted;
    // The expiry moment itself is too late: with `expires_at` 10000, an acceptance at 9999 holds
    // and one at 10000 does not. Appended inputs also turn an acceptance into a refusal.
    decision.accepted = request.accepted && decided_at < choice.offer.expires_at && !request.appended_inputs;
    decision.decided_at = decided_at;
    decision.appended_inputs = request.appended_inputs;
    // Only a "recommend" offer changes the policy, and it does so by the outcome, so an expired
    // acceptance counts as a rejection. If next_policy fails, the decision is not stored either.
    if (choice.offer.kind == "recommend") {
      history.policy =
          TRY(next_policy(history.policy, experts::expert_snapshot_badge(choice.offer.target).id, decision.accepted));
    }
    choice.decision = std::move(decision);
  }
  // A repeat is saved again too, so its answer is what the file holds.
  TRY(store.save(history));
  const auto& saved = history.attempts.back().choice->decision;
  if (!saved) return std::unexpected(std::string("Expert decision was not saved"));
  return decision_json(*saved);
}

}  // namespace velquor::commands::morvanta
