#pragma once
// The methods the program calls on the engine, their params and result records, and the
// client's map of conversation listeners (one listener per conversation).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "morvanta/client.hpp"

namespace velquor::morvanta {

struct ConversationOverrides {
  std::optional<std::string> model;
  std::optional<std::string> profile;
  std::optional<std::string> cwd;
  std::optional<std::string> approval_policy;
  std::optional<std::string> base_instructions;
  std::optional<bool> include_apply_patch_tool;
};

struct NewConversationResponse {
  std::string conversation_id;
  std::string model;
  std::string rollout_path;
};

struct AddConversationSubscriptionResponse {
  std::string subscription_id;
};

struct GetUserAgentResponse {
  std::string user_agent;
};

struct InputItem {
  std::string type;
  Json data;
};

struct SendUserTurnParams {
  std::string conversation_id;
  std::vector<InputItem> items;
  std::string cwd;
  std::string approval_policy;
  Json sandbox_policy;
  std::string model;
  std::optional<std::string> effort;  // written as null when absent
  std::string summary;
};

// Only the present fields, under their wire names.
Json conversation_overrides_to_value(const ConversationOverrides& overrides);
Json send_user_turn_params_to_value(const SendUserTurnParams& params);
Json input_item_to_value(const InputItem& item);
Json optional_text_to_value(const std::optional<std::string>& text);
void insert_optional_text_field(Json& object, std::string_view key, const std::optional<std::string>& text);

// Result records: an object holding every field (other members ignored), or an array of
// the fields in declaration order. The error names the missing or ill-typed member.
Result<NewConversationResponse> read_new_conversation_response(const Json& value);
Result<AddConversationSubscriptionResponse> read_add_conversation_subscription_response(const Json& value);
Result<GetUserAgentResponse> read_get_user_agent_response(const Json& value);

// The params written by "initialize": the client information.
Json initialize_params();

Result<NewConversationResponse> new_conversation(MorvantaClient& client, const ConversationOverrides& overrides);
Result<Json> list_conversations(MorvantaClient& client, std::optional<std::uint64_t> page_size,
                                std::optional<std::string> cursor);
Result<Json> delete_conversation(MorvantaClient& client, const std::string& conversation_id,
                                 const std::string& rollout_path);
Result<Json> resume_conversation(MorvantaClient& client, const std::string& path,
                                 const std::optional<ConversationOverrides>& overrides);
Result<std::string> add_conversation_listener(MorvantaClient& client, const std::string& conversation_id);
Result<void> remove_conversation_listener(MorvantaClient& client, const std::string& conversation_id);

}  // namespace velquor::morvanta
