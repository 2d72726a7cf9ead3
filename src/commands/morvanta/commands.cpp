#include "commands/morvanta/commands.hpp"

#include "commands/morvanta/engine_control.hpp"
#include "commands/morvanta/health.hpp"
#include "commands/morvanta/input_items.hpp"
#include "commands/morvanta/send_message.hpp"
#include "commands/morvanta/sessions.hpp"

namespace velquor::commands::morvanta {
namespace {

router::CommandResult answer(CommandOutcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Answer(std::move(*outcome));
}

MorvantaState& state_of(router::CommandCall& call) { return *call.states().morvanta; }

}  // namespace

std::optional<std::string> check_parts_argument(const Json& value) { return check_prompt_parts(value); }
std::optional<std::string> check_answers_argument(const Json& value) { return check_answers(value); }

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

router::CommandResult morvanta_stop_and_wait(router::CommandCall& call) {
  return answer(morvanta::morvanta_stop_and_wait(state_of(call), call.text("sessionId"),
                                                 call.optional_boolean("internal").value_or(false)));
}

router::CommandResult morvanta_list_sessions(router::CommandCall& call) {
  return answer(morvanta::morvanta_list_sessions(state_of(call), *call.states().titles));
}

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

router::CommandResult morvanta_delete_session(router::CommandCall& call) {
  return answer(morvanta::morvanta_delete_session(call.app(), state_of(call), *call.states().titles,
                                                  call.text("sessionId"), call.text("rolloutPath"),
                                                  call.optional_text("directory")));
}

router::CommandResult morvanta_send_message(router::CommandCall& call) {
  SendMessageRequest request;
  request.session_id = call.text("sessionId");
  auto parts = read_prompt_parts(call.value("parts"));
  if (!parts) return std::unexpected(std::move(parts.error()));
  request.parts = std::move(*parts);
  request.layout = call.value("layout");
  request.expert_configuration_id = call.optional_text("expertConfigurationId");
  request.expert_display = call.value("expertDisplay");
  return answer(morvanta::morvanta_send_message(state_of(call), request));
}

router::CommandResult morvanta_list_approvals(router::CommandCall& call) {
  return answer(morvanta::morvanta_list_approvals(state_of(call)));
}

router::CommandResult morvanta_respond_approval(router::CommandCall& call) {
  return answer(morvanta::morvanta_respond_approval(state_of(call), call.u64("requestId"), call.text("decision")));
}

router::CommandResult morvanta_respond_user_input(router::CommandCall& call) {
  std::map<std::string, std::string> answers;
  for (const auto& [key, value] : call.value("answers").items()) answers[key] = value.get<std::string>();
  return answer(morvanta::morvanta_respond_user_input(state_of(call), call.u64("requestId"), answers));
}

router::CommandResult morvanta_interrupt(router::CommandCall& call) {
  return answer(morvanta::morvanta_interrupt(state_of(call), call.text("sessionId")));
}

}  // namespace velquor::commands::morvanta
