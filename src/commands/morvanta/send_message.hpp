#pragma once
// The message send: parts become engine input items, the turn is registered as pending and
// started with "sendUserTurn", and the display layout is kept in the rollout file.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/morvanta/input_items.hpp"
#include "commands/morvanta/sessions.hpp"

namespace velquor::commands::morvanta {

struct SendMessageRequest {
  std::string session_id;
  std::vector<PromptPart> parts;
  nlohmann::json layout;  // null: none
  std::optional<std::string> expert_configuration_id;
  nlohmann::json expert_display;  // null: none
};

CommandOutcome morvanta_send_message(MorvantaState& state, const SendMessageRequest& request);

}  // namespace velquor::commands::morvanta
