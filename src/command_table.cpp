// The program's 65 commands: exact name, mode, managed states by key and argument keys in
// decoding order. A row without a handler is a command that is not built yet; the router
// answers it exactly like an unknown name.
#include <fmt/format.h>

#include "router.hpp"

namespace velquor::router {
namespace {

std::optional<std::string> check_reaction(const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "like" || s == "dislike") return std::nullopt;
    return fmt::format("unknown variant `{}`, expected `like` or `dislike`", s);
  }
  return fmt::format("invalid type: {}, expected a reaction", v.is_null() ? "null" : v.type_name());
}

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> rows = {
    {"velquor_set_api_key", Mode::Sync, {}, {{"token", ArgKind::Text}}},
    {"get_managed_directory_root", Mode::Sync, {{"state", StateKind::Morvanta}}, {}},
    {"get_quick_wake_shortcut", Mode::Sync, {}, {}},
    {"set_quick_wake_shortcut", Mode::Sync, {}, {{"shortcut", ArgKind::Text}}},
    {"get_auto_start", Mode::Sync, {}, {}},
    {"set_auto_start", Mode::Sync, {}, {{"enabled", ArgKind::Bool}}},
    {"autostart_enable", Mode::Sync, {}, {}},
    {"autostart_disable", Mode::Sync, {}, {}},
    {"autostart_is_enabled", Mode::Sync, {}, {}},
    {"auth_restore_token", Mode::Sync, {}, {}},
    {"auth_store_token", Mode::Sync, {}, {{"accessToken", ArgKind::Text}, {"refreshToken", ArgKind::Text}, {"expiresAt", ArgKind::I64}, {"creditUpgradeConfirmed", ArgKind::Bool, true}, {"expertFeatureConfirmed", ArgKind::Bool, true}, {"sdkAccessKey", ArgKind::Text, true}}},
    {"auth_clear_token", Mode::Sync, {}, {}},
    {"send_desktop_notification", Mode::Task, {}, {{"title", ArgKind::Text}, {"body", ArgKind::Text}, {"sessionId", ArgKind::Text, true}}},
    {"notification_navigation_ready", Mode::Sync, {{"state", StateKind::NotificationNavigation}}, {}},
    {"check_permissions", Mode::Sync, {}, {}},
    {"open_permission_settings", Mode::Sync, {}, {{"permission", ArgKind::Text}}},
    {"request_notification_permission", Mode::Sync, {}, {}},
    {"request_location_permission", Mode::Task, {}, {}},
    {"set_window_chrome_mode", Mode::Sync, {}, {{"mode", ArgKind::Text}}},
    {"morvanta_load_rollout_history", Mode::Sync, {}, {{"path", ArgKind::Text}}},
    {"morvanta_start", Mode::Task, {{"skills", StateKind::ExpertSkills}, {"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {}},
    {"morvanta_stop", Mode::Task, {{"state", StateKind::Morvanta}}, {}},
    {"morvanta_stop_and_wait", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"internal", ArgKind::Bool, true}}},
    {"morvanta_list_sessions", Mode::Task, {{"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {}},
    {"morvanta_health", Mode::Task, {{"state", StateKind::Morvanta}}, {}},
    {"morvanta_new_session", Mode::Task, {{"state", StateKind::Morvanta}}, {{"directory", ArgKind::Text, true}}},
    {"morvanta_activate_session", Mode::Task, {{"state", StateKind::Morvanta}}, {{"path", ArgKind::Text}, {"directory", ArgKind::Text, true}}},
    {"morvanta_delete_session", Mode::Task, {{"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"rolloutPath", ArgKind::Text}, {"directory", ArgKind::Text, true}}},
    {"morvanta_send_message", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"parts", ArgKind::Structured}, {"layout", ArgKind::Structured, true}, {"expertConfigurationId", ArgKind::Text, true}, {"expertDisplay", ArgKind::Structured, true}}},
    {"morvanta_list_approvals", Mode::Task, {{"state", StateKind::Morvanta}}, {}},
    {"morvanta_respond_approval", Mode::Task, {{"state", StateKind::Morvanta}}, {{"requestId", ArgKind::U64}, {"decision", ArgKind::Text}}},
    {"morvanta_respond_user_input", Mode::Task, {{"state", StateKind::Morvanta}}, {{"requestId", ArgKind::U64}, {"answers", ArgKind::Structured}}},
    {"morvanta_interrupt", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}},
    {"morvanta_prepare_expert_skills", Mode::Task, {{"state", StateKind::Morvanta}, {"skills", StateKind::ExpertSkills}}, {{"experts", ArgKind::Structured, true}}},
    {"morvanta_configure_expert_session", Mode::Task, {{"state", StateKind::Morvanta}, {"skills", StateKind::ExpertSkills}}, {{"sessionId", ArgKind::Text}, {"account", ArgKind::Text}, {"configurationId", ArgKind::Text}, {"logicalTurnId", ArgKind::Text}, {"continuation", ArgKind::Bool}, {"expert", ArgKind::Structured, true}, {"instructions", ArgKind::Text}}},
    {"morvanta_expert_history", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}},
    {"morvanta_expert_definition", Mode::Task, {{"state", StateKind::Morvanta}, {"skills", StateKind::ExpertSkills}}, {{"sessionId", ArgKind::Text}}},
    {"morvanta_expert_policy", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"policy", ArgKind::Structured}}},
    {"morvanta_expert_replay", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}},
    {"morvanta_record_expert_offer", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"logicalTurnId", ArgKind::Text}, {"offer", ArgKind::Structured}}},
    {"morvanta_expert_recovery", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}}},
    {"morvanta_decide_expert_question", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text}, {"logicalTurnId", ArgKind::Text}, {"requestId", ArgKind::Text}, {"accepted", ArgKind::Bool}, {"appendedInputs", ArgKind::Structured, true}}},
    {"artifact_compatible_applications", Mode::Task, {}, {{"path", ArgKind::Text}}},
    {"open_artifact_with_application", Mode::Task, {}, {{"path", ArgKind::Text}, {"applicationPath", ArgKind::Text}}},
    {"open_artifact_with_system_dialog", Mode::Task, {}, {{"path", ArgKind::Text}}},
    {"open_workspace_directory", Mode::Task, {{"state", StateKind::Morvanta}}, {{"sessionId", ArgKind::Text, true}}},
    {"directory_file_list", Mode::Sync, {}, {{"directory", ArgKind::Text}, {"path", ArgKind::Text, true}}},
    {"directory_file_read", Mode::Sync, {}, {{"directory", ArgKind::Text}, {"path", ArgKind::Text}}},
    {"attachment_image_data_url", Mode::Sync, {}, {{"filePath", ArgKind::Text}}},
    {"check_workspace_directory", Mode::Sync, {}, {{"path", ArgKind::Text}}},
    {"upload_save_paste_file", Mode::Sync, {}, {{"directoryPath", ArgKind::Text}, {"fileName", ArgKind::Text}, {"fileData", ArgKind::Text}, {"uploadOwnerId", ArgKind::Text}}},
    {"upload_copy_file_to_directory", Mode::Sync, {}, {{"directoryPath", ArgKind::Text}, {"filePath", ArgKind::Text}, {"uploadOwnerId", ArgKind::Text}}},
    {"upload_delete_file", Mode::Sync, {}, {{"directoryPath", ArgKind::Text}, {"filePath", ArgKind::Text}, {"uploadOwnerId", ArgKind::Text, true}}},
    {"check_attachment_paths", Mode::Sync, {}, {{"paths", ArgKind::TextList}}},
    {"get_tmp_upload_dir", Mode::Sync, {}, {}},
    {"morvanta_generate_session_title", Mode::Task, {{"state", StateKind::Morvanta}, {"titleState", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"promptTexts", ArgKind::TextList}, {"promptTextCount", ArgKind::U64}, {"generationSeq", ArgKind::U64}}},
    {"session_title_list", Mode::Task, {{"state", StateKind::SessionTitles}}, {}},
    {"session_title_record_prompt", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"text", ArgKind::Text}}},
    {"session_title_set_auto", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"title", ArgKind::Text}, {"promptTextCount", ArgKind::U64}}},
    {"session_title_set_manual", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}, {"title", ArgKind::Text}}},
    {"session_title_delete", Mode::Task, {{"state", StateKind::SessionTitles}}, {{"sessionId", ArgKind::Text}}},
    {"assistant_reaction_list", Mode::Task, {{"state", StateKind::AssistantReactions}}, {}},
    {"assistant_reaction_set", Mode::Task, {{"state", StateKind::AssistantReactions}}, {{"sessionId", ArgKind::Text}, {"messageId", ArgKind::Text}, {"reaction", ArgKind::Structured, false, check_reaction}}},
    {"assistant_reaction_clear", Mode::Task, {{"state", StateKind::AssistantReactions}}, {{"sessionId", ArgKind::Text}, {"messageId", ArgKind::Text}}},
    {"assistant_reaction_delete_session", Mode::Task, {{"state", StateKind::AssistantReactions}}, {{"sessionId", ArgKind::Text}}},  };
  return rows;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

}  // namespace velquor::router
