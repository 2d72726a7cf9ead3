/*
 * Turns session history records into compact JSON and back, with a matching writer and reader for
 * each record type. Both sides nest the same way: a history holds a policy and attempts, an
 * attempt may hold a choice record, and that holds an offer and perhaps a decision. Each reader
 * first checks that it was given an object, then takes the members one by one and returns at the
 * first failure, so a caller gets a whole record or an error. No state is kept between calls; the
 * two sides are tied together only by their key strings, which must be changed in pairs.
 */
#include "expert_history/history.hpp"

#include "utils/result.hpp"
#include "utils/json/record_io.hpp"

namespace velquor::expert_history {

namespace j = velquor::json;
using nlohmann::json;

using j::optional_record;
using j::required_list;
using j::required_record;
using j::write_optional;
using j::write_string_list;

// Only the two strings are set here. The schema version, policy and attempts come from the default
// member initializers, so changing a default in the struct changes what a new history holds.
ExpertSessionHistory new_expert_history(std::string session_id, std::string rollout_path) {
  ExpertSessionHistory h;
  h.session_id = std::move(session_id);
  h.rollout_path = std::move(rollout_path);
  return h;
}

// The reader requires all three keys, so each is written even when the list is empty, the count is
// 0 or the flag is false.
void write(j::CompactWriter& out, const RecommendationPolicy& policy) {
  out.begin_object();
  out.key("rejectedExpertIds");
  write_string_list(out, policy.rejected_expert_ids);
  out.key("consecutiveRejections");
  out.u64(policy.consecutive_rejections);
  out.key("stopped");
  out.boolean(policy.stopped);
  out.end_object();
}

void write(j::CompactWriter& out, const ExpertChoiceOffer& offer) {
  out.begin_object();
  out.key("requestId");
  out.string(offer.request_id);
  out.key("originalQuestion");
  out.string(offer.original_question);
  out.key("kind");
  out.string(offer.kind);
  out.key("expiresAt");
  out.u64(offer.expires_at);
  out.key("target");
  experts::write(out, offer.target);
  // The key goes out whether or not a selection exists; write_optional then supplies the value
  // that must follow it.
  out.key("selected");
  write_optional(out, offer.selected);
  out.end_object();
}

void write(j::CompactWriter& out, const ExpertChoiceDecision& decision) {
  out.begin_object();
  out.key("requestedAccepted");
  out.boolean(decision.requested_accepted);
  out.key("accepted");
  out.boolean(decision.accepted);
  out.key("decidedAt");
  out.u64(decision.decided_at);
  out.key("appendedInputs");
  // Absent and empty stay distinct: nullopt is written as null and an empty vector as []. The
  // reader turns null back into nullopt and [] into a present vector with no elements.
  if (decision.appended_inputs) {
    out.begin_array();
    for (const auto& input : *decision.appended_inputs) out.value(input);
    out.end_array();
  } else {
    out.null();
  }
  out.end_object();
}

void write(j::CompactWriter& out, const ExpertChoiceRecord& record) {
  out.begin_object();
  out.key("cancelled");
  out.boolean(record.cancelled);
  out.key("offer");
  write(out, record.offer);
  out.key("decision");
  write_optional(out, record.decision);
  out.end_object();
}

void write(j::CompactWriter& out, const ExpertAttempt& attempt) {
  out.begin_object();
  out.key("context");
  experts::write(out, attempt.context);
  out.key("startOffset");
  out.u64(attempt.start_offset);
  out.key("submittedAt");
  out.u64(attempt.submitted_at);
  out.key("accepted");
  out.boolean(attempt.accepted);
  out.key("internalStop");
  out.boolean(attempt.internal_stop);
  // Written even when the list is empty, although the reader also accepts an attempt without this
  // member.
  out.key("expertQuestionCallIds");
  write_string_list(out, attempt.expert_question_call_ids);
  out.key("choice");
  write_optional(out, attempt.choice);
  out.key("display");
  out.value(attempt.display);
  out.end_object();
}

// Attempts go out in vector order. The schema version is written as the struct holds it, without a
// comparison with kHistorySchemaVersion.
void write(j::CompactWriter& out, const ExpertSessionHistory& history) {
  out.begin_object();
  out.key("schemaVersion");
  out.u64(history.schema_version);
  out.key("sessionId");
  out.string(history.session_id);
  out.key("rolloutPath");
  out.string(history.rollout_path);
  out.key("policy");
  write(out, history.policy);
  out.key("attempts");
  out.begin_array();
  for (const auto& attempt : history.attempts) write(out, attempt);
  out.end_array();
  out.end_object();
}

// Serialization can fail, so these return a Result; save_expert_history looks at it before it
// touches the disk.
Result<std::string> to_compact_json(const RecommendationPolicy& r) { return j::compact_record(r); }
Result<std::string> to_compact_json(const ExpertAttempt& r) { return j::compact_record(r); }
Result<std::string> to_compact_json(const ExpertSessionHistory& r) { return j::compact_record(r); }

// On a failed member the partly filled policy is dropped with the return, so no caller sees half a
// record.
Result<RecommendationPolicy> read_recommendation_policy(const json& v) {
  TRY(j::expect_object(v, "struct RecommendationPolicy"));
  RecommendationPolicy p;
  VELQUOR_TRY_ASSIGN(p.rejected_expert_ids, j::required_string_list(v, "rejectedExpertIds"));
  VELQUOR_TRY_ASSIGN(p.consecutive_rejections, j::required_u32(v, "consecutiveRejections"));
  VELQUOR_TRY_ASSIGN(p.stopped, j::required_bool(v, "stopped"));
  return p;
}

Result<ExpertChoiceOffer> read_expert_choice_offer(const json& v) {
  TRY(j::expect_object(v, "struct ExpertChoiceOffer"));
  ExpertChoiceOffer o;
  VELQUOR_TRY_ASSIGN(o.request_id, j::required_string(v, "requestId"));
  VELQUOR_TRY_ASSIGN(o.original_question, j::required_string(v, "originalQuestion"));
  VELQUOR_TRY_ASSIGN(o.kind, j::required_string(v, "kind"));
  VELQUOR_TRY_ASSIGN(o.expires_at, j::required_u64(v, "expiresAt"));
  VELQUOR_TRY_ASSIGN(o.target, required_record(v, "target", experts::read_expert_snapshot));
  VELQUOR_TRY_ASSIGN(o.selected, optional_record(v, "selected", experts::read_expert_snapshot));
  return o;
}

Result<ExpertChoiceDecision> read_expert_choice_decision(const json& v) {
  TRY(j::expect_object(v, "struct ExpertChoiceDecision"));
  ExpertChoiceDecision d;
  VELQUOR_TRY_ASSIGN(d.requested_accepted, j::required_bool(v, "requestedAccepted"));
  VELQUOR_TRY_ASSIGN(d.accepted, j::required_bool(v, "accepted"));
  VELQUOR_TRY_ASSIGN(d.decided_at, j::required_u64(v, "decidedAt"));
  // A missing member and an explicit null both leave appended_inputs as nullopt. An array of two
  // values gives a vector of two in the same order, and a string or number is refused with an
  // error tied to the field name.
  const json* inputs = j::member(v, "appendedInputs");
  if (inputs != nullptr && !inputs->is_null()) {
    if (!inputs->is_array()) {
      return std::unexpected(j::at_field(j::invalid_type(*inputs, "a sequence"), "appendedInputs"));
    }
    // The elements are copied without a type check because an input may be any JSON value.
    d.appended_inputs.emplace(inputs->begin(), inputs->end());
  }
  return d;
}

Result<ExpertChoiceRecord> read_expert_choice_record(const json& v) {
  TRY(j::expect_object(v, "struct ExpertChoiceRecord"));
  ExpertChoiceRecord r;
  // A record without this member reads as not cancelled, while a stored true or false is kept.
  std::optional<bool> cancelled;
  VELQUOR_TRY_ASSIGN(cancelled, j::optional_bool(v, "cancelled"));
  r.cancelled = cancelled.value_or(false);
  VELQUOR_TRY_ASSIGN(r.offer, required_record(v, "offer", read_expert_choice_offer));
  VELQUOR_TRY_ASSIGN(r.decision, optional_record(v, "decision", read_expert_choice_decision));
  return r;
}

Result<ExpertAttempt> read_expert_attempt(const json& v) {
  TRY(j::expect_object(v, "struct ExpertAttempt"));
  ExpertAttempt a;
  VELQUOR_TRY_ASSIGN(a.context, required_record(v, "context", experts::read_expert_run_context));
  VELQUOR_TRY_ASSIGN(a.start_offset, j::required_u64(v, "startOffset"));
  VELQUOR_TRY_ASSIGN(a.submitted_at, j::required_u64(v, "submittedAt"));
  VELQUOR_TRY_ASSIGN(a.accepted, j::required_bool(v, "accepted"));
  VELQUOR_TRY_ASSIGN(a.internal_stop, j::required_bool(v, "internalStop"));
  // When no list is given, the attempt keeps its default empty vector, so later code need not tell
  // a missing list from an empty one.
  std::optional<std::vector<std::string>> ids;
  VELQUOR_TRY_ASSIGN(ids, j::optional_string_list(v, "expertQuestionCallIds"));
  if (ids) a.expert_question_call_ids = std::move(*ids);
  VELQUOR_TRY_ASSIGN(a.choice, optional_record(v, "choice", read_expert_choice_record));
  // The member must be present, but its value may be anything, null included. The pointer refers
  // into v, so the value is copied and the attempt does not depend on how long v lives.
  const json* display = nullptr;
  VELQUOR_TRY_ASSIGN(display, j::required_member(v, "display"));
  a.display = *display;
  return a;
}

Result<ExpertSessionHistory> read_expert_session_history(const json& v) {
  TRY(j::expect_object(v, "struct ExpertSessionHistory"));
  ExpertSessionHistory h;
  // The version is read but not judged here. A file with version 2 and the same members parses,
  // and is then refused by is_history_of in store.cpp.
  VELQUOR_TRY_ASSIGN(h.schema_version, j::required_u32(v, "schemaVersion"));
  VELQUOR_TRY_ASSIGN(h.session_id, j::required_string(v, "sessionId"));
  VELQUOR_TRY_ASSIGN(h.rollout_path, j::required_string(v, "rolloutPath"));
  VELQUOR_TRY_ASSIGN(h.policy, required_record(v, "policy", read_recommendation_policy));
  VELQUOR_TRY_ASSIGN(h.attempts, required_list<ExpertAttempt>(v, "attempts", read_expert_attempt));
  return h;
}

// Malformed text and a wrong record shape both come back as an error. The store reports either as
// damage on a normal load and skips such a copy during recovery.
Result<ExpertSessionHistory> parse_expert_session_history(std::string_view text) {
  return j::parse_record(text, read_expert_session_history);
}

}  // namespace velquor::expert_history
