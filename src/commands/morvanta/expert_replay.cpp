// The conversation replayed by expert attempts, the attempt as the window sees it, and the
// state the last attempt was left in. The rollout reads run on the command's task thread
// (never the window's) and hold no lock.
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/expert_commands.hpp"

namespace velquor::commands::morvanta {

namespace engine = velquor::morvanta;

// Reduces the attempt to the flags classify_attempt_outcome takes. Without a choice, all three
// choice flags are false.
velquor::morvanta::AttemptFacts attempt_facts(const expert_history::ExpertAttempt& attempt) {
  engine::AttemptFacts facts;
  facts.internal_stop = attempt.internal_stop;
  facts.has_choice = attempt.choice.has_value();
  facts.choice_cancelled = attempt.choice && attempt.choice->cancelled;
  facts.choice_has_decision = attempt.choice && attempt.choice->decision.has_value();
  return facts;
}

// The stored attempt as JSON, with the members that can be derived from others filled in: the
// layout's nodes, the choice's callId and the offer's inputs. Nothing is written back to the
// history.
Result<Json> expert_attempt_view(const expert_history::ExpertAttempt& attempt) {
  const auto compact = TRY(expert_history::to_compact_json(attempt));
  Json view = Json::parse(compact);
  Json& display = view["display"];
  if (display.is_object() && display.contains("parts")) {
    // Undoes the saving made in record_expert_attempt, which drops nodes equal to the parts. Nodes
    // that are still there differ from the parts and must stay.
    if (auto layout = display.find("layout");
        layout != display.end() && layout->is_object() && !layout->contains("nodes")) {
      (*layout)["nodes"] = display["parts"];
    }
  }
  Json& choice = view["choice"];
  if (choice.is_object()) {
    // Must give the same id as question_call_id: requestId "r7" becomes "xml:r7". Without a
    // request id, only the prefix is left.
    const Json* offer = choice.contains("offer") ? &choice["offer"] : nullptr;
    std::string call_id = "xml:";
    if (offer && offer->is_object()) {
      if (auto id = string_member(*offer, "requestId")) call_id += *id;
    }
    choice["callId"] = call_id;
    // Copies the display, so this has to come after the nodes were put back above.
    if (auto it = choice.find("offer"); it != choice.end() && it->is_object()) {
      (*it)["inputs"] = Json::array({display});
    }
  }
  return view;
}

// Cuts the rollout at the attempts' start offsets. With starts 100 and 250, the segments cover 0
// to 100 with a null attempt, 100 to 250 for the first attempt and 250 to the end for the second.
// Without attempts, the first segment is the whole rollout. A failed read fails the whole replay.
Result<Json> replay_expert_history(const std::string& rollout_path,
                                   const std::vector<expert_history::ExpertAttempt>& attempts) {
  Json segments = Json::array();
  const std::optional<std::uint64_t> first_end =
      attempts.empty() ? std::nullopt : std::optional<std::uint64_t>(attempts.front().start_offset);
  auto first = TRY(engine::read_rollout_history(rollout_path, 0, first_end, false));
  segments.push_back({{"attempt", nullptr}, {"events", Json(std::move(first))}});
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const std::optional<std::uint64_t> end =
        i + 1 < attempts.size() ? std::optional<std::uint64_t>(attempts[i + 1].start_offset) : std::nullopt;
    // The end the program wrote for a turn it cut off (a stop, a restart) stays: the turn shows
    // as stopped, not as one whose engine died mid-reply.
    auto records = TRY(engine::read_rollout_history(rollout_path, attempts[i].start_offset, end, true, true));
    // An attempt is recorded with its offset whether or not a task then began; one without a
    // "task_started" record gets no segment. The is_object test comes first because value() throws
    // on anything but an object.
    const bool started = std::any_of(records.begin(), records.end(), [](const Json& record) {
      return record.is_object() && record.value("type", Json()) == "task_started";
    });
    if (!started) continue;
    segments.push_back({{"attempt", TRY(expert_attempt_view(attempts[i]))}, {"events", Json(std::move(records))}});
  }
  return Json{{"segments", std::move(segments)}};
}

// A session without expert history gives null, which differs from a history without attempts: that
// one still gives its first segment.
CommandOutcome morvanta_expert_replay(MorvantaState& state, const std::string& session_id) {
  auto loaded = TRY(load_session_expert_history(state, session_id));
  if (!loaded) return Json(nullptr);
  return replay_expert_history(loaded->rollout_path, loaded->attempts);
}

// Judges only the last attempt, from its start offset to the end of the rollout. An empty history
// gives null, as a missing one does in morvanta_expert_recovery.
Result<Json> classify_expert_recovery(const expert_history::ExpertSessionHistory& history) {
  if (history.attempts.empty()) return Json(nullptr);
  const auto& last = history.attempts.back();
  const auto records = TRY(engine::read_rollout_history(history.rollout_path, last.start_offset, std::nullopt, true));
  const auto outcome = engine::classify_attempt_outcome(attempt_facts(last), records);
  const auto policy = TRY(expert_history::to_compact_json(history.policy));
  return Json{{"status", std::string(engine::attempt_outcome_text(outcome))},
              {"attempt", TRY(expert_attempt_view(last))},
              {"policy", Json::parse(policy)}};
}

CommandOutcome morvanta_expert_recovery(MorvantaState& state, const std::string& session_id) {
  auto loaded = TRY(load_session_expert_history(state, session_id));
  if (!loaded) return Json(nullptr);
  return classify_expert_recovery(*loaded);
}

}  // namespace velquor::commands::morvanta
