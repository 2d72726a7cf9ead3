/*
 * Declares the commands with the one signature the router calls, a CommandCall in and a
 * CommandResult out, together with checks for arguments that arrive as structured JSON. A check
 * returns no value when the argument fits and a text when it does not. Some commands use parsed
 * arguments without testing them again, so a check must run before its command.
 */
#pragma once
// The session commands as the router calls them.
#include <optional>
#include <string>

#include "router.hpp"

namespace velquor::commands::morvanta {

router::CommandResult morvanta_start(router::CommandCall& call);
router::CommandResult morvanta_stop(router::CommandCall& call);
router::CommandResult morvanta_stop_and_wait(router::CommandCall& call);
router::CommandResult morvanta_list_sessions(router::CommandCall& call);
router::CommandResult morvanta_health(router::CommandCall& call);
router::CommandResult morvanta_new_session(router::CommandCall& call);
router::CommandResult morvanta_activate_session(router::CommandCall& call);
// Answers true on success, even if some of the local cleanup failed and was only logged.
router::CommandResult morvanta_delete_session(router::CommandCall& call);
router::CommandResult morvanta_send_message(router::CommandCall& call);
router::CommandResult morvanta_list_approvals(router::CommandCall& call);
router::CommandResult morvanta_respond_approval(router::CommandCall& call);
router::CommandResult morvanta_respond_user_input(router::CommandCall& call);
router::CommandResult morvanta_interrupt(router::CommandCall& call);
// The session's rollout path and workspace must already be recorded, or the command fails.
router::CommandResult morvanta_configure_expert_session(router::CommandCall& call);
router::CommandResult morvanta_expert_history(router::CommandCall& call);
router::CommandResult morvanta_expert_definition(router::CommandCall& call);
router::CommandResult morvanta_expert_policy(router::CommandCall& call);
router::CommandResult morvanta_expert_replay(router::CommandCall& call);
router::CommandResult morvanta_record_expert_offer(router::CommandCall& call);
router::CommandResult morvanta_expert_recovery(router::CommandCall& call);
router::CommandResult morvanta_decide_expert_question(router::CommandCall& call);

// Shape checks of structured arguments, with the mismatch text the router reports.
std::optional<std::string> check_parts_argument(const Json& value);
std::optional<std::string> check_answers_argument(const Json& value);
std::optional<std::string> check_expert_argument(const Json& value);
std::optional<std::string> check_policy_argument(const Json& value);
std::optional<std::string> check_offer_argument(const Json& value);
// Accepts an array whatever its elements are.
std::optional<std::string> check_appended_inputs_argument(const Json& value);

}  // namespace velquor::commands::morvanta
