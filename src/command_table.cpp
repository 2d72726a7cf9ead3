// The program's 65 commands: exact name, mode, managed states by key, argument keys in
// decoding order and the page's type of the answer. A row without a handler is a command
// that is not built yet; the router answers it exactly like an unknown name.
#include <fmt/format.h>

#include "utils/result.hpp"
#include "router.hpp"

#include "commands/artifact/applications.hpp"
#include "commands/assistant_reaction/commands.hpp"
#include "commands/auth/auth_commands.hpp"
#include "commands/directory/workspace_files.hpp"
#include "morvanta/rollout.hpp"
#include "commands/misc/notification_command.hpp"
#include "commands/misc/settings.hpp"
#include "commands/directory/workspace_directory.hpp"
#include "commands/morvanta/commands.hpp"
#include "commands/morvanta/title_jobs.hpp"
#include "commands/session_title/commands.hpp"
#include "commands/permission/permission_commands.hpp"
#include "commands/upload/upload_commands.hpp"
#include "expert_skills/prepare.hpp"
#include "notification/navigation.hpp"

namespace velquor::router {
namespace {

// Adapts a function that takes a plain path to the handler form the rows need; the other rows name
// their commands' functions directly. The page never sees this function's name: it calls
// "morvanta_load_rollout_history", the string in the row. The unnamed namespace keeps the short
// name from clashing with functions in other files at link time.
CommandResult load_rollout_history(CommandCall& call) {
  // The key has to be spelled as in this command's row: it is a run-time string, so a mismatch
  // still compiles. TRY leaves the function with the error when the load fails, so the next line
  // only sees a loaded history.
  auto history = TRY(morvanta::load_rollout_history_command(call.text("path")));
  // Moved because the history is not used again, which avoids copying its records into the answer.
  return Answer(std::move(history));
}

// Checks the "reaction" argument of assistant_reaction_set; the checks named in other rows come
// from their commands' headers. The result reads the other way round from a bool check: nullopt
// means the value is accepted, and a text is the reason it was refused. The value is only
// inspected, not converted.
std::optional<std::string> check_reaction(const Json& v) {
  // The type is tested first because get_ref below throws when the value is not a string.
  if (v.is_string()) {
    // A reference into `v`, so the text is compared and formatted without a copy; it must not
    // outlive the JSON value.
    const auto& s = v.get_ref<const std::string&>();
    // The comparison is exact, with no trimming and no change of case: "like" and "dislike" pass,
    // while "Like" and "like " go on to the refusal below.
    if (s == "like" || s == "dislike") return std::nullopt;
    // For "love" the text is: unknown variant `love`, expected `like` or `dislike`. A new reaction
    // has to be added both to the test above and to this text, as neither is derived from the
    // other.
    return fmt::format("unknown variant `{}`, expected `like` or `dislike`", s);
  }
  // Reached by null, booleans, numbers, arrays and objects. The text names the JSON type and not
  // the value: 5 gives "invalid type: number, expected a reaction", and null gives "invalid type:
  // null, expected a reaction".
  return fmt::format("invalid type: {}, expected a reaction", v.is_null() ? "null" : v.type_name());
}

// A row reads name, mode, states, arguments, answer type, handler; empty braces stand for no
// states or no arguments, so get_auto_start has two pairs. The compiler does not compare the
// answer type with the handler, so a changed answer means changing both:
// open_artifact_with_application is listed as "null" and answers Json(nullptr). Nor does it notice
// a handler listed under an unsuitable mode. open_artifact_with_system_dialog, for one, blocks
// until the user has chosen, and is listed as Task.
const std::vector<CommandSpec>& table() {
  // A state's key does not tell its kind: "state" is Morvanta in the morvanta rows, SessionTitles
  // in the session_title rows and AssistantReactions in the assistant_reaction rows, while
  // SessionTitles is "titleState" where Morvanta already holds "state". Structured says nothing of
  // an argument's shape, so each such argument also carries a check or nullptr, and its page type:
  // "parts" has check_parts_argument and "PromptPart[]", "layout" has nullptr and
  // "UserMessageLayout". The values are positional, so the flag before the check is written out
  // even when false.
  static const std::vector<CommandSpec> rows = {
    {"velquor_set_api_key", Mode::Sync, {}, {{"token", ArgKind::Text}}, "null", commands::misc::velquor_set_api_key},
    {"get_managed_directory_root", Mode::Sync, {{"state", StateKind::Morvanta}}, {}, "string", commands::misc::get_managed_directory_root},
    {"get_quick_wake_shortcut", Mode::Sync, {}, {}, "string | null", commands::misc::get_quick_wake_shortcut},
    {"set_quick_wake_shortcut", Mode::Sync, {}, {{"shortcut", ArgKind::Text}}, "null", commands::misc::set_quick_wake_shortcut},
    {"get_auto_start", Mode::Sync, {}, {}, "boolean", commands::misc::get_auto_start},
    {"set_auto_start", Mode::Sync, {}, {{"enabled", ArgKind::Bool}}, "null", commands::misc::set_auto_start},
    {"autostart_enable", Mode::Sync, {}, {}, "null", commands::misc::autostart_enable},
    {"autostart_disable", Mode::Sync, {}, {}, "null", commands::misc::autostart_disable},
    {"autostart_is_enabled", Mode::Sync, {}, {}, "boolean", commands::misc::autostart_is_enabled},
    {"auth_restore_token", Mode::Sync, {}, {}, "AuthTokenData | null", commands::auth::auth_restore_token},
    {"auth_store_token", Mode::Sync, {}, {{"accessToken", ArgKind::Text}, {"refreshToken", ArgKind::Text}, {"expiresAt", ArgKind::I64}, {"creditUpgradeConfirmed", ArgKind::Bool, true}, {"expertFeatureConfirmed", ArgKind::Bool, true}, {"sdkAccessKey", ArgKind::Text, true}}, "null", commands::auth::auth_store_token},
    {"auth_clear_token", Mode::Sync, {}, {}, "null", commands::auth::auth_clear_token},
    {"send_desktop_notification", Mode::Task, {}, {{"title", ArgKind::Text}, {"body", ArgKind::Text}, {"sessionId", ArgKind::Text, true}}, "null", commands::misc::send_desktop_notification},
    {"notification_navigation_ready", Mode::Sync, {{"state", StateKind::NotificationNavigation}}, {}, "string | null", notification::notification_navigation_ready},
    {"check_permissions", Mode::Sync, {}, {}, "PermissionReport", commands::permission::check_permissions},
    {"open_permission_settings", Mode::Sync, {}, {{"permission", ArgKind::Text}}, "null", commands::permission::open_permission_settings},
    {"request_notification_permission", Mode::Sync, {}, {}, "boolean", commands::permission::request_notification_permission},
    {"request_location_permission", Mode::Task, {}, {}, "boolean", commands::permission::request_location_permission},
    {"set_window_chrome_mode", Mode::Sync, {}, {{"mode", ArgKind::Text}}, "null", commands::permission::set_window_chrome_mode},
    {"morvanta_load_rollout_history", Mode::Task, {}, {{"path", ArgKind::Text}}, "RolloutRecord[]", load_rollout_history},
    {"morvanta_start", Mode::Thread, {{"skills", StateKind::ExpertSkills}, {"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {}, "null", commands::morvanta::morvanta_start},
    {"morvanta_stop", Mode::Thread, {{"state", StateKind::Morvanta}}, {}, "null", commands::morvanta::morvanta_stop},
    {"morvanta_stop_and_wait", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"internal", ArgKind::Bool, true}}, "null", commands::morvanta::morvanta_stop_and_wait},
    {"morvanta_list_sessions", Mode::Task, {{"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {}, "SessionListing", commands::morvanta::morvanta_list_sessions},
    {"morvanta_health", Mode::Task, {{"state", StateKind::Morvanta}}, {}, "HealthReport", commands::morvanta::morvanta_health},
    {"morvanta_new_session", Mode::Task, {{"state", StateKind::Morvanta}}, {{"directory", ArgKind::Text, true}}, "NewSession", commands::morvanta::morvanta_new_session},
    {"morvanta_activate_session", Mode::Task, {{"state", StateKind::Morvanta}}, {{"path", ArgKind::Text}, {"directory", ArgKind::Text, true}}, "ActivatedSession", commands::morvanta::morvanta_activate_session},
    {"morvanta_delete_session", Mode::Task, {{"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"rolloutPath", ArgKind::Text}, {"directory", ArgKind::Text, true}}, "true", commands::morvanta::morvanta_delete_session},
    {"morvanta_send_message", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"parts", ArgKind::Structured, false, commands::morvanta::check_parts_argument, "PromptPart[]"}, {"layout", ArgKind::Structured, true, nullptr, "UserMessageLayout"}, {"expertConfigurationId", ArgKind::Text, true}, {"expertDisplay", ArgKind::Structured, true, nullptr, "ExpertDisplay"}}, "null", commands::morvanta::morvanta_send_message},
    {"morvanta_list_approvals", Mode::Task, {{"state", StateKind::Morvanta}}, {}, "PendingEngineRequest[]", commands::morvanta::morvanta_list_approvals},
    {"morvanta_respond_approval", Mode::Task, {{"state", StateKind::Morvanta}}, {{"requestId", ArgKind::U64}, {"decision", ArgKind::Text}}, "null", commands::morvanta::morvanta_respond_approval},
    {"morvanta_respond_user_input", Mode::Task, {{"state", StateKind::Morvanta}}, {{"requestId", ArgKind::U64}, {"answers", ArgKind::Structured, false, commands::morvanta::check_answers_argument, "{ [questionId: string]: string }"}}, "null", commands::morvanta::morvanta_respond_user_input},
    {"morvanta_interrupt", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}, "null", commands::morvanta::morvanta_interrupt},
    {"morvanta_prepare_expert_skills", Mode::Task, {{"state", StateKind::Morvanta}, {"skills", StateKind::ExpertSkills}}, {{"experts", ArgKind::Structured, true, expert_skills::check_expert_list, "Expert[]"}}, "Expert[]", expert_skills::morvanta_prepare_expert_skills},
    {"morvanta_configure_expert_session", Mode::Task, {{"state", StateKind::Morvanta}, {"skills", StateKind::ExpertSkills}}, {{"sessionId", ArgKind::Text}, {"account", ArgKind::Text}, {"configurationId", ArgKind::Text}, {"logicalTurnId", ArgKind::Text}, {"continuation", ArgKind::Bool}, {"expert", ArgKind::Structured, true, nullptr, "Expert"}, {"instructions", ArgKind::Text}}, "null"},
    {"morvanta_expert_history", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}, "ExpertSessionHistory | null"},
    {"morvanta_expert_definition", Mode::Task, {{"state", StateKind::Morvanta}, {"skills", StateKind::ExpertSkills}}, {{"sessionId", ArgKind::Text}}, "Expert | null"},
    {"morvanta_expert_policy", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"policy", ArgKind::Structured, false, nullptr, "RecommendationPolicy"}}, "null"},
    {"morvanta_expert_replay", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}, "ExpertReplay | null"},
    {"morvanta_record_expert_offer", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"logicalTurnId", ArgKind::Text}, {"offer", ArgKind::Structured, false, nullptr, "ExpertOffer"}}, "null"},
    {"morvanta_expert_recovery", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}, "ExpertRecovery | null"},
    {"morvanta_decide_expert_question", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"logicalTurnId", ArgKind::Text}, {"requestId", ArgKind::Text}, {"accepted", ArgKind::Bool}, {"appendedInputs", ArgKind::Structured, true, nullptr, "ExpertDisplay[]"}}, "ExpertDecision"},
    {"artifact_compatible_applications", Mode::Task, {}, {{"path", ArgKind::Text}}, "CompatibleApplication[]", commands::artifact::artifact_compatible_applications},
    {"open_artifact_with_application", Mode::Task, {}, {{"path", ArgKind::Text}, {"applicationPath", ArgKind::Text}}, "null", commands::artifact::open_artifact_with_application},
    {"open_artifact_with_system_dialog", Mode::Task, {}, {{"path", ArgKind::Text}}, "null", commands::artifact::open_artifact_with_system_dialog},
    {"open_workspace_directory", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text, true}}, "null", commands::directory::open_workspace_directory},
    {"directory_file_list", Mode::Sync, {}, {{"directory", ArgKind::Text}, {"path", ArgKind::Text, true}}, "DirectoryEntry[]", commands::directory::directory_file_list},
    {"directory_file_read", Mode::Task, {}, {{"directory", ArgKind::Text}, {"path", ArgKind::Text}}, "FileContent", commands::directory::directory_file_read},
    {"attachment_image_data_url", Mode::Serial, {}, {{"filePath", ArgKind::Text}}, "string", commands::upload::attachment_image_data_url},
    {"check_workspace_directory", Mode::Task, {}, {{"path", ArgKind::Text}}, "WorkspaceDirectoryStatus", commands::directory::check_workspace_directory},
    {"upload_save_paste_file", Mode::Serial, {}, {{"directoryPath", ArgKind::Text}, {"fileName", ArgKind::Text}, {"fileData", ArgKind::Text}, {"uploadOwnerId", ArgKind::Text}}, "string", commands::upload::upload_save_paste_file},
    {"upload_copy_file_to_directory", Mode::Serial, {}, {{"directoryPath", ArgKind::Text}, {"filePath", ArgKind::Text}, {"uploadOwnerId", ArgKind::Text}}, "string", commands::upload::upload_copy_file_to_directory},
    {"upload_delete_file", Mode::Serial, {}, {{"directoryPath", ArgKind::Text}, {"filePath", ArgKind::Text}, {"uploadOwnerId", ArgKind::Text, true}}, "null", commands::upload::upload_delete_file},
    {"check_attachment_paths", Mode::Serial, {}, {{"paths", ArgKind::TextList}}, "AttachmentPathStatus[]", commands::upload::check_attachment_paths},
    {"get_tmp_upload_dir", Mode::Serial, {}, {}, "string", commands::upload::get_tmp_upload_dir},
    {"morvanta_generate_session_title", Mode::Task, {{"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"promptTexts", ArgKind::TextList}, {"promptTextCount", ArgKind::U64}, {"generationSeq", ArgKind::U64}}, "null", commands::morvanta::morvanta_generate_session_title},
    {"session_title_list", Mode::Task, {{"state", StateKind::SessionTitles}}, {}, "SessionTitleStore", commands::session_title::session_title_list},
    {"session_title_record_prompt", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"text", ArgKind::Text}}, "RecordPromptResult", commands::session_title::session_title_record_prompt},
    {"session_title_set_auto", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"title", ArgKind::Text}, {"promptTextCount", ArgKind::U64}}, "null", commands::session_title::session_title_set_auto},
    {"session_title_set_manual", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"title", ArgKind::Text}}, "null", commands::session_title::session_title_set_manual},
    {"session_title_delete", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}}, "null", commands::session_title::session_title_delete},
    {"assistant_reaction_list", Mode::Task, {{"state", StateKind::AssistantReactions}}, {}, "AssistantReactionStore", commands::assistant_reaction::assistant_reaction_list},
    {"assistant_reaction_set", Mode::Task, {{"state", StateKind::AssistantReactions}}, {{"sessionId", ArgKind::Text}, {"messageId", ArgKind::Text}, {"reaction", ArgKind::Structured, false, check_reaction, "AssistantReactionKind"}}, "null", commands::assistant_reaction::assistant_reaction_set},
    {"assistant_reaction_clear", Mode::Task, {{"state", StateKind::AssistantReactions}}, {{"sessionId", ArgKind::Text}, {"messageId", ArgKind::Text}}, "null", commands::assistant_reaction::assistant_reaction_clear},
    {"assistant_reaction_delete_session", Mode::Task, {{"state", StateKind::AssistantReactions}}, {{"sessionId", ArgKind::Text}}, "null", commands::assistant_reaction::assistant_reaction_delete_session},  };
  // The static vector is built once, on the first call, and the language makes concurrent first
  // calls wait for it. Building it on demand also frees callers from the order in which files
  // initialize their globals. Being const, it is never grown or reordered, so references to its
  // rows hold until static objects are destroyed at exit.
  return rows;
}

}  // namespace

// Hands out a view, not a copy: the span is a pointer and a length, and relies on the static
// vector in table() for its memory. Were that vector an ordinary local, callers would be left with
// a dangling span. The elements are const, so no row can be edited through it. The rows keep the
// order written above, and none of their names starts with "plugin:", the prefix that
// parse_plugin_command splits off.
std::span<const CommandSpec> command_table() { return table(); }

}  // namespace velquor::router
