#pragma once
// Rollout files: the engine's record of a conversation, one JSON record per line. The
// program reads them (whole or a byte range, with a display filter), appends records of
// its own (each as one whole line in one write) and classifies the outcome of an expert
// attempt from the records of its range.
#include <cstdint>
#include "utils/result.hpp"
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquor::morvanta {

// The member that marks the record the program writes for a turn its engine never ended.
inline constexpr const char* kUnendedTurnMember = "unendedTurn";

using Json = nlohmann::json;

// Appends `record` as one compact line (sorted keys) to the file, creating the file and
// its missing parents. The line goes out in a single append write, so concurrent writers
// (the engine and several tasks of ours) never split each other's lines.
Result<void> append_rollout_record(const std::optional<std::string>& path, const Json& record);

// The entries of the file between two byte offsets (to its current end without `end`), in
// file order, after the display filter. With `skip_host_task_boundaries` the task
// boundaries that the program itself wrote into the file are left out, except, with
// `keep_unended_turn_ends`, the end it wrote for a turn its engine never ended (see
// kUnendedTurnMember): a history shown to the person keeps it, so such a turn reads as
// stopped; a reader asking how the engine itself ended a turn passes it over.
Result<std::vector<Json>> read_rollout_history(const std::string& path, std::uint64_t start,
                                               std::optional<std::uint64_t> end, bool skip_host_task_boundaries,
                                               bool keep_unended_turn_ends = false);

// The body of the command `morvanta_load_rollout_history`: the whole history as a JSON array.
Result<Json> load_rollout_history_command(const std::string& path);

// The model item of an entry: `payload` of a "response_item"; `item` (else `payload`) of a
// "raw_response_item"; none otherwise.
const Json* rollout_entry_item(const Json& entry);
bool is_displayable_rollout_item(const std::set<std::string>& skill_call_ids, const Json& entry);
bool is_task_end_event(const Json& entry);
bool is_skill_block(std::string_view text);
bool mentions_skill_reference(const Json& value);

enum class AttemptOutcome { Complete, Cancelled, AwaitingChoice, DecisionPending, Interrupted, Uncertain };
// "complete", "cancelled", "awaiting_choice", "decision_pending", "interrupted", "uncertain".
std::string_view attempt_outcome_text(AttemptOutcome outcome);

// What the classification needs of an expert attempt.
struct AttemptFacts {
  bool internal_stop = false;
  bool has_choice = false;
  bool choice_cancelled = false;
  bool choice_has_decision = false;
};
AttemptOutcome classify_attempt_outcome(const AttemptFacts& attempt, const std::vector<Json>& entries);

}  // namespace velquor::morvanta
