/*
 * Creates a conversation in a freshly allocated session directory and returns its details as JSON.
 * The directory comes first, because the engine receives it as the working directory and the base
 * instructions are built from it. The id the engine returns then keys the marker file, the maps
 * and the listener. The client lock is held from the first check to the return, so the engine in
 * the slot cannot be swapped midway by code that takes the same lock.
 */
#include "commands/morvanta/base_instructions.hpp"
#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/session_dirs.hpp"
#include "commands/morvanta/sessions.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {

CommandOutcome morvanta_new_session(MorvantaState& state, const std::optional<std::string>& directory) {
  log::debug(kTarget, "[morvanta-command] new-session:start");
  auto slot = state.client->lock();
  if (!*slot) return std::unexpected(std::string(kNotStarted));
  auto& client = **slot;
  const auto workspace = trimmed_or_none(directory);
  const std::uint64_t millis = now_millis();
  // TRY returns early with the allocation's error, before the engine is asked for anything.
  auto allocated = TRY(workspace ? allocate_workspace_session_directory(*workspace, millis)
                                 : allocate_managed_session_directory(state.session_root, millis));
  const std::string session_dir = path_text(allocated);

  velquor::morvanta::ConversationOverrides overrides;
  overrides.cwd = session_dir;
  overrides.approval_policy = "on-request";
  overrides.base_instructions = build_base_instructions(session_dir, std::nullopt);
  auto created = velquor::morvanta::new_conversation(client, overrides);
  if (!created) {
    log::error(kTarget, "[morvanta-command] new-session:failed {}", created.error());
    return std::unexpected(created.error());
  }
  const std::string id = created->conversation_id;
  // A marker that cannot be written is only logged; the conversation exists by now and the command
  // goes on.
  if (auto marker = write_session_marker(allocated, id); !marker) {
    log::error(kTarget, "[morvanta-command] session-marker:write-failed path={} session={} error={}",
               path_text(allocated / kMarkerFileName), id, marker.error());
  }
  const auto rollout = trimmed_or_none(created->rollout_path);
  // Each map lock lasts for its own statement, so no two of these maps are locked together here.
  // An entry already held under the id is replaced.
  state.runtime_dirs->lock()->insert_or_assign(id, session_dir);
  state.workspace_dirs->lock()->insert_or_assign(id, session_dir);
  if (rollout) state.rollout_paths->lock()->insert_or_assign(id, *rollout);
  if (auto listener = velquor::morvanta::add_conversation_listener(client, id); !listener) {
    log::error(kTarget, "[morvanta-command] new-session:add-listener-failed session={} error={}", id, listener.error());
    return std::unexpected(listener.error());
  }
  log::debug(kTarget, "[morvanta-command] new-session:done session={} directory={} rollout={}", id, session_dir,
             rollout.value_or("<none>"));
  // Both cwd and directory carry the allocated session directory, while workspacePath carries the
  // workspace asked for, or null without one.
  return nlohmann::json{{"conversationId", id},
                        {"model", created->model},
                        {"cwd", session_dir},
                        {"directory", session_dir},
                        {"workspacePath", workspace ? nlohmann::json(*workspace) : nlohmann::json(nullptr)},
                        {"rolloutPath", rollout ? nlohmann::json(*rollout) : nlohmann::json(nullptr)}};
}

}  // namespace velquor::commands::morvanta
