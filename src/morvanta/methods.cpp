/*
 * Turns typed parameters into JSON, sends them through the client's call_method, and hands back
 * either the raw JSON answer or a record read from it. Failures travel as Result values: an error
 * from the call itself is passed on as it came, while an answer that came but could not be read
 * gets a prefix naming the method. Adding and removing a conversation listener also change the
 * client's listener map, so that map and the engine's subscriptions have to move together:
 * reserve, call, then bind or release.
 */
#include "morvanta/methods.hpp"

#include "utils/result.hpp"
#include "utils/json/json.hpp"

namespace velquor::morvanta {

namespace {

// Reads the text fields `names` of a record called `what`.
Result<std::vector<std::string>> read_text_record(const Json& value, std::string_view what,
                                                  std::initializer_list<std::string_view> names) {
  std::vector<std::string> fields;
  if (value.is_object()) {
    // The fields come out in the order of `names`, not in the order of the object's members, so
    // callers can pick them by position.
    for (auto name : names) {
      auto text = TRY(json::required_string(value, name));
      fields.push_back(std::move(text));
    }
    return fields;
  }
  if (value.is_array()) {
    // The count must match exactly, since an array has no keys to tell which field is missing. Two
    // elements read for NewConversationResponse give "invalid length 2, expected struct
    // NewConversationResponse with 3 elements". It also keeps value[i++] below in range, as
    // indexing a const Json array checks no bounds.
    if (value.size() != names.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + std::string(what) +
                             " with " + std::to_string(names.size()) + " elements");
    }
    std::size_t i = 0;
    for (auto name : names) {
      auto text = json::get_string(value[i++]);
      // The element knows only its position, so the field's name is added to the error here.
      if (!text) return std::unexpected(json::at_field(text.error(), name));
      fields.push_back(std::move(*text));
    }
    return fields;
  }
  return std::unexpected(json::invalid_type(value, what));
}

}  // namespace

Json optional_text_to_value(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

void insert_optional_text_field(Json& object, std::string_view key, const std::optional<std::string>& text) {
  object[std::string(key)] = optional_text_to_value(text);
}

Json conversation_overrides_to_value(const ConversationOverrides& o) {
  // Starting from an object makes a record with no overrides {} rather than null.
  Json value = Json::object();
  if (o.model) value["model"] = *o.model;
  if (o.profile) value["profile"] = *o.profile;
  if (o.cwd) value["cwd"] = *o.cwd;
  if (o.approval_policy) value["approvalPolicy"] = *o.approval_policy;
  if (o.base_instructions) value["baseInstructions"] = *o.base_instructions;
  // The test is for presence, not for the flag's value: a false that was set is still written.
  if (o.include_apply_patch_tool) value["includeApplyPatchTool"] = *o.include_apply_patch_tool;
  return value;
}

Json input_item_to_value(const InputItem& item) { return Json{{"data", item.data}, {"type", item.type}}; }

Json send_user_turn_params_to_value(const SendUserTurnParams& p) {
  // An explicit array, so that a turn without items sends [] and not null.
  Json items = Json::array();
  for (const auto& item : p.items) items.push_back(input_item_to_value(item));
  Json value = {{"conversationId", p.conversation_id},
                {"items", std::move(items)},
                {"cwd", p.cwd},
                {"approvalPolicy", p.approval_policy},
                {"sandboxPolicy", p.sandbox_policy},
                {"model", p.model},
                {"summary", p.summary}};
  insert_optional_text_field(value, "effort", p.effort);
  return value;
}

Result<NewConversationResponse> read_new_conversation_response(const Json& value) {
  // The names must stay in the order of the struct's members, because the next line fills it by
  // position; all are strings, so a swap would still compile.
  auto fields =
      TRY(read_text_record(value, "struct NewConversationResponse", {"conversationId", "model", "rolloutPath"}));
  return NewConversationResponse{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

Result<AddConversationSubscriptionResponse> read_add_conversation_subscription_response(const Json& value) {
  auto fields = TRY(read_text_record(value, "struct AddConversationSubscriptionResponse", {"subscriptionId"}));
  return AddConversationSubscriptionResponse{std::move(fields[0])};
}

Result<GetUserAgentResponse> read_get_user_agent_response(const Json& value) {
  auto fields = TRY(read_text_record(value, "struct GetUserAgentResponse", {"userAgent"}));
  return GetUserAgentResponse{std::move(fields[0])};
}

Json initialize_params() {
  return Json{{"clientInfo", {{"name", "velquor"}, {"title", "Velquor"}, {"version", "0.11.1"}}}};
}

Result<NewConversationResponse> new_conversation(MorvantaClient& client, const ConversationOverrides& overrides) {
  auto result = TRY(client.call_method("newConversation", conversation_overrides_to_value(overrides)));
  auto response = read_new_conversation_response(result);
  if (!response) return std::unexpected("newConversation parse error: " + response.error());
  return response;
}

Result<Json> list_conversations(MorvantaClient& client, std::optional<std::uint64_t> page_size,
                                std::optional<std::string> cursor) {
  Json params = Json::object();
  insert_optional_text_field(params, "cursor", cursor);
  // Both keys are written even when nothing was given: the first page with no size asked for sends
  // {"cursor": null, "pageSize": null}.
  params["pageSize"] = page_size ? Json(*page_size) : Json(nullptr);
  return client.call_method("listConversations", std::move(params));
}

Result<Json> delete_conversation(MorvantaClient& client, const std::string& conversation_id,
                                 const std::string& rollout_path) {
  return client.call_method("deleteConversation",
                            Json{{"conversationId", conversation_id}, {"rolloutPath", rollout_path}});
}

Result<Json> resume_conversation(MorvantaClient& client, const std::string& path,
                                 const std::optional<ConversationOverrides>& overrides) {
  // Absent overrides are sent as null, while overrides that are present but have no field set are
  // sent as {}.
  Json params = {{"path", path},
                 {"overrides", overrides ? conversation_overrides_to_value(*overrides) : Json(nullptr)}};
  return client.call_method("resumeConversation", std::move(params));
}

Result<std::string> add_conversation_listener(MorvantaClient& client, const std::string& conversation_id) {
  // The conversation is reserved before the engine is asked, so a refused reservation returns
  // without sending a request.
  if (!client.listeners().reserve(conversation_id)) {
    return std::unexpected("Only one listener is allowed per conversation: " + conversation_id);
  }
  auto result = client.call_method("addConversationListener",
                                   Json{{"conversationId", conversation_id}, {"experimentalRawEvents", false}});
  if (!result) {
    // The call failed, so the reservation is given up and a later attempt can make it again.
    client.listeners().release(conversation_id);
    return std::unexpected(result.error());
  }
  auto response = read_add_conversation_subscription_response(*result);
  // An answer that cannot be read keeps the reservation.
  if (!response) return std::unexpected("addConversationListener parse error: " + response.error());
  client.listeners().bind(conversation_id, response->subscription_id);
  return response->subscription_id;
}

Result<void> remove_conversation_listener(MorvantaClient& client, const std::string& conversation_id) {
  const auto subscription = client.listeners().take(conversation_id);
  // Without a subscription id there is nothing to name in a request, so this counts as success and
  // the engine is not called. Removing a listener that was not added is therefore no error.
  if (!subscription || subscription->empty()) return {};
  TRY(client.call_method("removeConversationListener", Json{{"subscriptionId", *subscription}}));
  return {};
}

}  // namespace velquor::morvanta
