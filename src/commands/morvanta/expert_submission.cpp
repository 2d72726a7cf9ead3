/*
 * Guards a message send under an expert with two records: the session's submission state in memory
 * and the attempt list in the stored expert history. check_expert_submission decides from the
 * in-memory state and the digest whether a send may go ahead, and record_expert_attempt adds the
 * attempt to the history. mark_attempt_accepted needs that attempt to be the last one.
 * mark_submission_unconfirmed must run before mark_submission_submitted, because it alone stores
 * the digest by which a later resend is recognised. The two records have separate locks, and no
 * function here holds both.
 */
#include "commands/morvanta/expert_submission.hpp"

#include <chrono>

#include "utils/result.hpp"
#include "expert_history/history.hpp"
#include "utils/json/compact_writer.hpp"
#include "utils/json/equal.hpp"
#include "utils/sha256.hpp"

namespace velquor::commands::morvanta {

using Json = nlohmann::json;

// Null and empty text give different digests, and so does a different order of the parts. One text
// part "hi" without layout or display is hashed as
// [[{"type":"text","text":"hi","path":null}],null,null].
std::string submission_digest(const std::vector<PromptPart>& parts, const Json& layout, const Json& expert_display) {
  json::CompactWriter out;
  out.begin_array();
  out.begin_array();
  auto optional_text = [&](const std::optional<std::string>& text) {
    if (text)
      out.string(*text);
    else
      out.null();
  };
  for (const auto& part : parts) {
    out.begin_object();
    out.key("type");
    out.string(part.type);
    out.key("text");
    optional_text(part.text);
    out.key("path");
    optional_text(part.path);
    out.end_object();
  }
  out.end_array();
  out.value(layout);
  out.value(expert_display);
  out.end_array();
  return sha256_hex(out.text());
}

// A session without a configuration may send only when no configuration id is given. One with a
// configuration needs it to be ready and the given id to be the current one, so leaving the id out
// doesn't get a send past the expert. Nothing is changed here; the caller has to mark the state
// itself.
Result<SubmissionDecision> check_expert_submission(MorvantaState& state, const std::string& session_id,
                                                   const std::optional<std::string>& configuration_id,
                                                   const std::string& digest) {
  auto experts = state.expert_sessions.lock();
  auto it = experts->find(session_id);
  if (it == experts->end()) {
    if (configuration_id) return std::unexpected(std::string("Expert session is not configured"));
    return SubmissionDecision{};
  }
  const auto& configuration = it->second;
  if (!configuration.ready || !configuration_id || *configuration_id != configuration.configuration_id) {
    return std::unexpected(std::string("The task's expert configuration is missing or no longer current"));
  }
  switch (configuration.submission) {
    case SubmissionState::NotSubmitted:
      return SubmissionDecision{SubmissionDecision::Kind::UnderExpert, configuration.model};
    // Refused even for an equal digest: the engine may already have started the task, and a resend
    // could start a second one.
    case SubmissionState::Unconfirmed:
      return std::unexpected(std::string("Expert task submission is unconfirmed; it must not be resent automatically"));
    case SubmissionState::Submitted:
      // The same contents count as the earlier send; other contents under a used configuration are
      // an error.
      if (configuration.submitted_digest && *configuration.submitted_digest == digest) {
        return SubmissionDecision{SubmissionDecision::Kind::AlreadySubmitted, {}};
      }
      return std::unexpected(std::string("The expert configuration has already been used for a different submission"));
  }
  return SubmissionDecision{};
}

// Returns a copy, so the caller can use it after the lock is released.
std::optional<experts::ExpertRunContext> expert_run_context_of(MorvantaState& state, const std::string& session_id) {
  auto experts = state.expert_sessions.lock();
  auto it = experts->find(session_id);
  if (it == experts->end()) return std::nullopt;
  return it->second.context;
}

// Checks the display and builds the attempt before taking the store lock, then tests it against
// the history and saves under that one lock. On any error nothing is saved.
Result<void> record_expert_attempt(MorvantaState& state, const std::string& session_id,
                                   const experts::ExpertRunContext& context, const Json& expert_display,
                                   std::uint64_t start_offset) {
  if (expert_display.is_null()) return std::unexpected(std::string("Expert task display input is missing"));
  const auto invalid = [] { return std::unexpected(std::string("Invalid expert task display input")); };
  if (!expert_display.is_object()) return invalid();
  auto parts = expert_display.find("parts");
  if (parts == expert_display.end() || !parts->is_array()) return invalid();
  // Measured before the duplicate nodes are dropped, so they count towards the limit.
  auto compact = json::write_compact(expert_display);
  if (!compact || compact->size() > kMaxExpertDisplayBytes) return invalid();

  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative time would become a huge number in the cast to an unsigned type below.
  if (since.count() < 0) return std::unexpected(std::string("system clock is set before 1970-01-01"));
  Json display = expert_display;
  if (auto layout = display.find("layout"); layout != display.end() && layout->is_object()) {
    // Nodes equal to the parts would store the same content twice; expert_attempt_view puts them
    // back when reading.
    if (auto nodes = layout->find("nodes"); nodes != layout->end() && json::json_equal(*nodes, display["parts"])) {
      layout->erase("nodes");
    }
  }
  expert_history::ExpertAttempt attempt;
  attempt.context = context;
  attempt.start_offset = start_offset;
  attempt.submitted_at =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  attempt.display = std::move(display);

  auto& store = *state.expert_history;
  auto lock = store.acquire();
  auto loaded = TRY(store.load_existing(session_id));
  auto& history = loaded;
  for (const auto& existing : history.attempts) {
    if (existing.context.configuration_id == context.configuration_id) {
      return std::unexpected(std::string("Expert configuration was already submitted"));
    }
  }
  // Start offsets may repeat but never go down, since replay_expert_history uses each one as the
  // end of the attempt before. After a start of 500, a new one of 300 means the rollout has become
  // shorter and is refused.
  if (!history.attempts.empty() && history.attempts.back().start_offset > start_offset) {
    return std::unexpected(std::string("Conversation history was truncated"));
  }
  // A continuation must carry on the last attempt's logical turn, and that attempt must have been
  // stopped internally or have a decided choice. A fresh task needs a logical id that no earlier
  // attempt used.
  if (context.continuation) {
    const bool resumable = !history.attempts.empty() &&
                           history.attempts.back().context.logical_turn_id == context.logical_turn_id &&
                           (history.attempts.back().internal_stop ||
                            (history.attempts.back().choice && history.attempts.back().choice->decision));
    if (!resumable) return std::unexpected(std::string("Expert continuation has no interrupted logical task"));
  } else {
    for (const auto& existing : history.attempts) {
      if (existing.context.logical_turn_id == context.logical_turn_id) {
        return std::unexpected(std::string("Logical task identity was already used"));
      }
    }
  }
  // Earlier offers keep only the badges of their experts. store_choice isn't affected, as it
  // compares offers only on the last attempt, which is now the new one.
  for (auto& existing : history.attempts) {
    if (!existing.choice) continue;
    auto& offer = existing.choice->offer;
    offer.target = experts::expert_snapshot_badge(offer.target);
    if (offer.selected) offer.selected = experts::expert_snapshot_badge(*offer.selected);
  }
  history.attempts.push_back(std::move(attempt));
  return store.save(history);
}

// Any stored history blocks the send, even one without attempts, and so does a history that can't
// be loaded.
Result<void> require_no_expert_history(MorvantaState& state, const std::string& session_id) {
  auto loaded = TRY(expert_history::load_expert_history_locked(*state.expert_history, session_id));
  if (loaded) return std::unexpected(std::string("Restore expert task configuration before sending a message"));
  return {};
}

// A session that is no longer configured is passed over without an error.
void mark_submission_unconfirmed(MorvantaState& state, const std::string& session_id, const std::string& digest) {
  auto experts = state.expert_sessions.lock();
  if (auto it = experts->find(session_id); it != experts->end()) {
    it->second.submission = SubmissionState::Unconfirmed;
    it->second.submitted_digest = digest;
  }
}

// The id must match the last attempt, so a late answer can't mark a newer attempt as accepted.
Result<void> mark_attempt_accepted(MorvantaState& state, const std::string& session_id,
                                   const std::string& configuration_id) {
  auto& store = *state.expert_history;
  auto lock = store.acquire();
  auto loaded = TRY(store.load_existing(session_id));
  auto& history = loaded;
  if (history.attempts.empty() || history.attempts.back().context.configuration_id != configuration_id) {
    return std::unexpected(std::string("Expert submission record is missing"));
  }
  history.attempts.back().accepted = true;
  return store.save(history);
}

// Leaves submitted_digest as it was; without one, check_expert_submission would refuse even an
// identical resend.
void mark_submission_submitted(MorvantaState& state, const std::string& session_id) {
  auto experts = state.expert_sessions.lock();
  if (auto it = experts->find(session_id); it != experts->end()) it->second.submission = SubmissionState::Submitted;
}

}  // namespace velquor::commands::morvanta
