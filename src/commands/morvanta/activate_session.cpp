/*
 * Resumes a stored conversation from its rollout file and binds it to a directory. The request is
 * first checked against running turns and expert sessions, then the runtime directory is resolved,
 * the engine resumes the conversation, and the shared tables and the listener are set for the id
 * it returns. The client slot stays locked throughout, while the tables are locked only briefly.
 */
#include <set>

#include "commands/morvanta/base_instructions.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/resolution.hpp"
#include "commands/morvanta/sessions.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace velquor::commands::morvanta {

using velquor::utils::truncate_for_log;

CommandOutcome morvanta_activate_session(MorvantaState& state, const std::string& path,
                                         const std::optional<std::string>& directory) {
  const std::string shown_directory = directory.value_or("<none>");
  log::debug(kTarget, "[morvanta-command] activate-session:start rollout={} directory={}", truncate_for_log(path),
             shown_directory);
  log::debug(kTarget, "[morvanta-command] resume-internal:start rollout={} requested_directory={}",
             truncate_for_log(path), shown_directory);
  // Held until the function returns, so the client reference below stays valid through the checks,
  // the resume and the listener change.
  auto slot = state.client->lock();
  if (!*slot) return std::unexpected(std::string(kNotStarted));
  auto& client = **slot;

  {
    auto paths = state.rollout_paths->lock();
    // The table is keyed by conversation id and more than one id may hold the same rollout, so the
    // scan goes on past a match whose turn is not active.
    for (const auto& [id, rollout] : *paths) {
      if (rollout == path && velquor::morvanta::is_turn_active(client.lifecycle(), id)) {
        return std::unexpected(std::string("Cannot reactivate a conversation while its task is active"));
      }
    }
  }
  // The ids are copied out first so that the expert and rollout locks are not held at the same
  // time in this function.
  std::set<std::string> configured;
  {
    auto experts = state.expert_sessions.lock();
    for (const auto& [id, configuration] : *experts) configured.insert(id);
  }
  {
    auto paths = state.rollout_paths->lock();
    for (const auto& [id, rollout] : *paths) {
      if (rollout == path && configured.contains(id)) {
        return std::unexpected(std::string("Use expert configuration to reactivate this conversation"));
      }
    }
  }

  // A blank directory names no folder: it is neither requested nor bound.
  const std::optional<std::string> bound =
      trimmed_or_none(directory) ? bound_workspace_directory(state, *directory) : std::nullopt;
  RuntimeDirectoryRequest request;
  request.rollout_path = path;
  request.requested = directory;
  auto runtime = resolve_runtime_directory(state, request);
  if (!runtime) return std::unexpected(runtime.error());
  // The bound directory is the one shown to the page and kept in workspace_dirs; the engine itself
  // runs in the runtime directory. With no directory given and a runtime directory of /w, both
  // tables get /w.
  const std::string bound_or_runtime = bound.value_or(runtime->directory);
  const char* fallback = runtime->used_legacy ? "yes" : "no";
  log::debug(kTarget, "[directory-compat] resume rollout={} requested={} fallback={} runtime={} bound={}", path,
             shown_directory, fallback, runtime->directory, bound_or_runtime);

  velquor::morvanta::ConversationOverrides overrides;
  overrides.cwd = runtime->directory;
  overrides.approval_policy = "on-request";
  // Passes the bound directory alone, not the fallback, so a conversation without one gets no
  // bound workspace section in its instructions.
  overrides.base_instructions = build_base_instructions(runtime->directory, bound);
  auto resumed = velquor::morvanta::resume_conversation(client, path, overrides);
  // A failed resume returns before any table is changed, so earlier entries for the conversation
  // stay as they were.
  if (!resumed) {
    log::debug(kTarget, "[morvanta-command] resume-internal:resume-failed rollout={} error={}", truncate_for_log(path),
               resumed.error());
    return std::unexpected(resumed.error());
  }
  nlohmann::json result = std::move(*resumed);
  // Without a conversation id in the reply, the tables and the listener are left alone and the
  // empty id serves only the last log line; the reply is still returned.
  const auto conversation = string_member(result, "conversationId");
  const std::string id = conversation.value_or("");
  if (conversation) {
    // Reactivating a known id replaces its entries. Each lock here is a temporary that ends with
    // its statement, so no two of these tables are locked together.
    state.runtime_dirs->lock()->insert_or_assign(id, runtime->directory);
    state.workspace_dirs->lock()->insert_or_assign(id, bound_or_runtime);
    if (auto trimmed_path = trimmed_or_none(path)) state.rollout_paths->lock()->insert_or_assign(id, *trimmed_path);
    (void)velquor::morvanta::remove_conversation_listener(client, id);
    // The old listener is removed first, and its result is ignored because there may be none. When
    // adding fails the command returns the error, but the table entries written above remain.
    if (auto listener = velquor::morvanta::add_conversation_listener(client, id); !listener) {
      log::debug(kTarget, "[morvanta-command] resume-internal:rebind-failed session={} error={}", id, listener.error());
      return std::unexpected(listener.error());
    }
  }
  // Keyed access and erase throw on other kinds of JSON such as arrays, hence the check. Erasing a
  // key that is absent does nothing.
  if (result.is_object()) {
    result["directory"] = bound_or_runtime;
    result["rolloutPath"] = path;
    result.erase("workspacePath");
    result.erase("workspace");
  }
  log::debug(kTarget, "[morvanta-command] resume-internal:done session={} rollout={} runtime={} bound={} fallback={}",
             id, truncate_for_log(path), runtime->directory, bound_or_runtime, fallback);
  return result;
}

}  // namespace velquor::commands::morvanta
