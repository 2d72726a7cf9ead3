/*
 * Adapts router calls to the session functions: a command reads the arguments it needs from the
 * CommandCall, passes them with the required states to a function of the same name, and turns the
 * outcome into an Answer or an error. Those functions share this namespace, so the argument list
 * picks the overload that does the work rather than the command itself. The check functions test
 * structured arguments and return a mismatch text, or no value when the shape fits. Three commands
 * dereference a parsed argument without testing it, so the matching check has to come first.
 */
#include "commands/morvanta/commands.hpp"

#include <fmt/format.h>

#include "commands/morvanta/engine_control.hpp"
#include "commands/morvanta/expert_commands.hpp"
#include "commands/morvanta/health.hpp"
#include "commands/morvanta/input_items.hpp"
#include "commands/morvanta/send_message.hpp"
#include "commands/morvanta/sessions.hpp"

namespace velquor::commands::morvanta {
namespace {

// Takes the outcome by value so that the error text or the JSON value can be moved out of it.
// Commands whose function returns a CommandOutcome end here, which keeps the error path the same
// for them.
router::CommandResult answer(CommandOutcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Answer(std::move(*outcome));
}

// The pointer is dereferenced untested, so the session state must be set before a command runs.
// The result refers to the shared state, not to a copy.
MorvantaState& state_of(router::CommandCall& call) { return *call.states().morvanta; }

}  // namespace

std::optional<std::string> check_parts_argument(const Json& value) { return check_prompt_parts(value); }
std::optional<std::string> check_answers_argument(const Json& value) { return check_answers(value); }

// Runs the parser that morvanta_configure_expert_session uses and drops the parsed expert, so the
// check and the command apply the same rules.
std::optional<std::string> check_expert_argument(const Json& value) {
  if (auto expert = experts::read_expert(value); !expert) return expert.error();
  return std::nullopt;
}

std::optional<std::string> check_policy_argument(const Json& value) {
  if (auto policy = expert_history::read_recommendation_policy(value); !policy) return policy.error();
  return std::nullopt;
}

// Shares its parser with morvanta_record_expert_offer; a change in what the parser accepts changes
// this check with it.
std::optional<std::string> check_offer_argument(const Json& value) {
  if (auto offer = expert_history::read_expert_choice_offer(value); !offer) return offer.error();
  return std::nullopt;
}

// Looks only at the outer type and does not examine the elements. A JSON string, for example,
// yields "invalid type: string, expected a sequence", and null is refused too.
std::optional<std::string> check_appended_inputs_argument(const Json& value) {
  if (value.is_array()) return std::nullopt;
  return fmt::format("invalid type: {}, expected a sequence", value.type_name());
}

// Success has no value to report, so the answer is JSON null; a failure hands its error text back.
router::CommandResult morvanta_start(router::CommandCall& call) {
  auto& states = call.states();
  auto started = morvanta::morvanta_start(call.app(), *states.morvanta, *states.skills, *states.titles);
  if (!started) return std::unexpected(std::move(started.error()));
  return Answer(Json(nullptr));
}

router::CommandResult morvanta_stop(router::CommandCall& call) {
  morvanta::morvanta_stop(state_of(call));
  return Answer(Json(nullptr));
}

// A missing "internal" argument counts as false.
router::CommandResult morvanta_stop_and_wait(router::CommandCall& call) {
  return answer(morvanta::morvanta_stop_and_wait(state_of(call), call.text("sessionId"),
                                                 call.optional_boolean("internal").value_or(false)));
}

router::CommandResult morvanta_list_sessions(router::CommandCall& call) {
  return answer(morvanta::morvanta_list_sessions(state_of(call), *call.states().titles));
}

// The health function returns a report and not an outcome, so there is no error branch here.
router::CommandResult morvanta_health(router::CommandCall& call) {
  return Answer(health_report_json(morvanta::morvanta_health(state_of(call))));
}

router::CommandResult morvanta_new_session(router::CommandCall& call) {
  return answer(morvanta::morvanta_new_session(state_of(call), call.optional_text("directory")));
}

router::CommandResult morvanta_activate_session(router::CommandCall& call) {
  return answer(
      morvanta::morvanta_activate_session(state_of(call), call.text("path"), call.optional_text("directory")));
}

// Deletion needs more than the session state: the app handle to emit its closing event, and the
// titles to remove the session's entry.
router::CommandResult morvanta_delete_session(router::CommandCall& call) {
  return answer(morvanta::morvanta_delete_session(call.app(), state_of(call), *call.states().titles,
                                                  call.text("sessionId"), call.text("rolloutPath"),
                                                  call.optional_text("directory")));
}

router::CommandResult morvanta_send_message(router::CommandCall& call) {
  SendMessageRequest request;
  request.session_id = call.text("sessionId");
  // Parsing can still fail here, and the command then returns before the session function is
  // called.
  auto parts = read_prompt_parts(call.value("parts"));
  if (!parts) return std::unexpected(std::move(parts.error()));
  request.parts = std::move(*parts);
  // The layout and the expert display go on as raw JSON; unlike the parts, they are not parsed
  // here.
  request.layout = call.value("layout");
  request.expert_configuration_id = call.optional_text("expertConfigurationId");
  request.expert_display = call.value("expertDisplay");
  return answer(morvanta::morvanta_send_message(state_of(call), request));
}

router::CommandResult morvanta_list_approvals(router::CommandCall& call) {
  return answer(morvanta::morvanta_list_approvals(state_of(call)));
}

router::CommandResult morvanta_respond_approval(router::CommandCall& call) {
  return answer(morvanta::morvanta_respond_approval(state_of(call), call.u64("requestId"), call.u64("generation"),
                                                    call.text("decision")));
}

router::CommandResult morvanta_respond_user_input(router::CommandCall& call) {
  std::map<std::string, std::string> answers;
  // Flattens the object into a map of texts: {"q1": "yes"} gives answers["q1"] == "yes".
  // get<std::string>() throws on a value of another type, so the values must be strings by now.
  for (const auto& [key, value] : call.value("answers").items()) answers[key] = value.get<std::string>();
  return answer(
      morvanta::morvanta_respond_user_input(state_of(call), call.u64("requestId"), call.u64("generation"), answers));
}

router::CommandResult morvanta_interrupt(router::CommandCall& call) {
  return answer(morvanta::morvanta_interrupt(state_of(call), call.text("sessionId")));
}

router::CommandResult morvanta_configure_expert_session(router::CommandCall& call) {
  auto& states = call.states();
  ConfigureExpertRequest request;
  request.session_id = call.text("sessionId");
  request.account = call.text("account");
  request.configuration_id = call.text("configurationId");
  request.logical_turn_id = call.text("logicalTurnId");
  request.continuation = call.boolean("continuation");
  // Null means that no expert is to be bound, and request.expert is then not assigned. Another
  // value is dereferenced untested, so it must already have passed check_expert_argument.
  if (const Json& expert = call.value("expert"); !expert.is_null()) request.expert = *experts::read_expert(expert);
  request.instructions = call.text("instructions");
  return answer(morvanta::morvanta_configure_expert_session(*states.morvanta, *states.skills, request));
}

router::CommandResult morvanta_expert_history(router::CommandCall& call) {
  return answer(morvanta::morvanta_expert_history(state_of(call), call.text("sessionId")));
}

router::CommandResult morvanta_expert_definition(router::CommandCall& call) {
  return answer(morvanta::morvanta_expert_definition(state_of(call), *call.states().skills, call.text("sessionId")));
}

router::CommandResult morvanta_expert_policy(router::CommandCall& call) {
  // Dereferencing a failed parse would be undefined, so this relies on check_policy_argument
  // having accepted the value.
  const auto policy = *expert_history::read_recommendation_policy(call.value("policy"));
  return answer(morvanta::morvanta_expert_policy(state_of(call), call.text("sessionId"), policy));
}

router::CommandResult morvanta_expert_replay(router::CommandCall& call) {
  return answer(morvanta::morvanta_expert_replay(state_of(call), call.text("sessionId")));
}

router::CommandResult morvanta_record_expert_offer(router::CommandCall& call) {
  // The same precondition as for the policy: check_offer_argument must have accepted the value
  // before this dereference.
  const auto offer = *expert_history::read_expert_choice_offer(call.value("offer"));
  return answer(morvanta::morvanta_record_expert_offer(state_of(call), call.text("sessionId"),
                                                       call.text("logicalTurnId"), offer));
}

router::CommandResult morvanta_expert_recovery(router::CommandCall& call) {
  return answer(morvanta::morvanta_expert_recovery(state_of(call), call.text("sessionId")));
}

router::CommandResult morvanta_decide_expert_question(router::CommandCall& call) {
  DecisionRequest request;
  request.session_id = call.text("sessionId");
  request.logical_turn_id = call.text("logicalTurnId");
  request.request_id = call.text("requestId");
  request.accepted = call.boolean("accepted");
  // Only an array is copied. With another value, such as null, the request keeps its default for
  // the appended inputs.
  if (const Json& inputs = call.value("appendedInputs"); inputs.is_array()) {
    request.appended_inputs = inputs.get<std::vector<Json>>();
  }
  return answer(morvanta::morvanta_decide_expert_question(state_of(call), request));
}

}  // namespace velquor::commands::morvanta
