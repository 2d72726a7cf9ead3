/*
 * Deletes a session in an order that keeps it usable if the deletion is refused. The guards come
 * first, then the engine deletes the conversation, and only after that do the local bindings,
 * title, attachments and folder go. Failures in the local cleanup are logged and do not stop the
 * command, which ends by emitting a "session_deleted" event. The folder is removed only after
 * checks of its place, its type and its ownership.
 */
#include <sys/stat.h>

#include <algorithm>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/relays.hpp"
#include "commands/morvanta/resolution.hpp"
#include "commands/morvanta/session_dirs.hpp"
#include "commands/morvanta/sessions.hpp"
#include "commands/session_title/store.hpp"
#include "commands/upload/owner_directory.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "utils/log.hpp"
#include "utils/remove_tree.hpp"
#include "utils/text.hpp"

namespace velquor::commands::morvanta {
namespace {

using velquor::utils::truncate_for_log;

// The directory's canonical form is a direct child of the canonical managed root, named like
// a session directory or a legacy session directory.
bool is_managed_session_directory(const fs::path& directory, const fs::path& session_root) {
  // Both paths are resolved before the comparison, so links and ".." cannot make a folder
  // elsewhere look like a child of the root. If either cannot be resolved, the answer is no.
  std::error_code ec;
  const fs::path canonical = fs::canonical(directory, ec);
  if (ec) return false;
  const fs::path root = fs::canonical(session_root, ec);
  if (ec) return false;
  const std::string name = canonical.filename().native();
  return canonical.parent_path() == root && (is_session_directory_name(name) || is_legacy_directory_name(name));
}

// A marker that proves this session owns the directory, or, without any marker, a managed
// session directory. A marker that does not prove it (another session's, or unreadable)
// always blocks removal.
bool owned_by(const fs::path& directory, const std::string& session_id, const fs::path& session_root) {
  if (marker_present(directory)) return marker_proves_ownership(directory, session_id);
  return is_managed_session_directory(directory, session_root);
}

// The managed root and every folder above it are never removed.
bool holds_session_root(const fs::path& canonical, const fs::path& session_root) {
  std::error_code ec;
  fs::path root = fs::canonical(session_root, ec);
  if (ec) root = session_root.lexically_normal();
  // With the root at "/data/s", both "/data" and "/data/s" are prefixes of it and count as holding
  // it, while "/data/s/x" does not.
  return starts_with_components(root, canonical);
}

// Takes the first candidate that exists and looks like a session directory, and removes at most
// that one. If a later check refuses it, the remaining candidates are not tried.
void remove_session_directory(MorvantaState& state, const std::string& session_id,
                              const std::vector<std::optional<std::string>>& candidates) {
  std::optional<fs::path> chosen;
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    const std::string path = trimmed(*candidate);
    if (path.empty()) continue;
    struct stat info {};
    // A candidate that no longer exists is passed over, so a stale path does not hide a usable one
    // after it.
    if (::stat(path.c_str(), &info) != 0) continue;
    if (is_under_session_root(path, state.session_root) || looks_like_session_directory(path)) {
      chosen = fs::path(path);
      break;
    }
  }
  if (!chosen) return;
  const fs::path& directory = *chosen;
  struct stat own {};
  // The search used stat, which follows links; lstat describes the link itself, so a link to a
  // directory fails the test below and is left in place.
  if (::lstat(directory.c_str(), &own) != 0) return;
  if (!S_ISDIR(own.st_mode)) {
    log::warn(kTarget, "[morvanta-command] delete-session:directory-not-a-plain-directory path={}",
              path_text(directory));
    return;
  }
  if (!owned_by(directory, session_id, state.session_root)) {
    log::warn(kTarget, "[morvanta-command] delete-session:directory-ownership-unconfirmed session={} path={}",
              session_id, path_text(directory));
    return;
  }
  std::error_code ec;
  // The place is checked again on the resolved path, because a link in a parent folder can lead
  // out of the managed root. The removal then uses this resolved path, the one that was checked.
  const fs::path canonical = fs::canonical(directory, ec);
  if (ec) return;
  if (!(is_under_session_root(canonical, state.session_root) || looks_like_session_directory(canonical)) ||
      holds_session_root(canonical, state.session_root)) {
    log::warn(kTarget, "[morvanta-command] delete-session:directory-escaped session={} path={}", session_id,
              path_text(directory));
    return;
  }
  ec = utils::remove_tree(canonical);
  if (ec) {
    log::warn(kTarget, "[morvanta-command] delete-session:directory-removal-failed session={} path={} error={}",
              session_id, path_text(canonical), io_error_text(ec));
  }
}

}  // namespace

// An active turn, a history bound to another rollout, or a history without a running client
// refuses the deletion before anything is changed.
CommandOutcome morvanta_delete_session(AppHandle& app, MorvantaState& state,
                                       const session_title::SessionTitleState& titles, const std::string& session_id,
                                       const std::string& rollout_path, const std::optional<std::string>& directory) {
  // A rollout path from the caller wins; the recorded one is used only when the argument is blank.
  // If neither exists, the text passed on below is empty.
  std::optional<std::string> effective = trimmed_or_none(rollout_path);
  if (!effective) {
    auto paths = state.rollout_paths->lock();
    if (auto it = paths->find(session_id); it != paths->end()) effective = it->second;
  }
  const std::string effective_text = effective.value_or("");
  log::debug(kTarget, "[morvanta-command] delete-session:start session={} rollout={}", session_id,
             truncate_for_log(effective_text));
  // The guard lives until the function returns, so the client stays locked through the local
  // cleanup as well.
  auto slot = state.client->lock();
  MorvantaClient* client = slot->get();

  if (client && velquor::morvanta::is_turn_active(client->lifecycle(), session_id)) {
    return std::unexpected(std::string("请先停止专家任务再删除会话"));
  }
  auto history = expert_history::load_expert_history_locked(*state.expert_history, session_id);
  bool has_history = false;
  if (!history) {
    log::warn(kTarget, "[expert] delete-session:history-unavailable session={} error={}", session_id, history.error());
    // An unreadable history counts as present. That is the cautious choice, as it makes a running
    // client a requirement below.
    has_history = true;
  } else if (*history) {
    // A session with a history but no known rollout path compares as an empty text and is refused
    // here too.
    if ((*history)->rollout_path != effective_text) {
      return std::unexpected(std::string("Expert deletion rollout identity mismatch"));
    }
    has_history = true;
  }
  // Without a client, only a session that has no history can be deleted, and then only its local
  // data goes.
  if (has_history && !client) return std::unexpected(std::string("请先连接运行时并确认旧任务已停止"));

  if (client) {
    // A failure here is only logged; the deletion that follows decides whether the command goes
    // on.
    if (auto removed = velquor::morvanta::remove_conversation_listener(*client, session_id); !removed) {
      log::warn(kTarget, "[morvanta-command] delete-session:remove-listener-failed session={} error={}", session_id,
                removed.error());
    }
    if (auto deleted = velquor::morvanta::delete_conversation(*client, session_id, effective_text); !deleted) {
      // The session stays: give it its listener back, or its events would no longer arrive.
      if (auto readded = velquor::morvanta::add_conversation_listener(*client, session_id); !readded) {
        log::warn(kTarget, "[morvanta-command] delete-session:restore-listener-failed session={} error={}", session_id,
                  readded.error());
      }
      return std::unexpected("Failed to delete session: " + deleted.error());
    }
  }

  // Before its bindings go: a listing that runs now must not write them back.
  state.listing_deletions.note_deleted(session_id);
  state.expert_sessions.lock()->erase(session_id);
  if (auto retired = expert_history::retire_expert_history(*state.expert_history, session_id, effective_text);
      !retired) {
    log::warn(kTarget, "[expert] deleted conversation history retained: {}", retired.error());
  }
  std::optional<std::string> runtime_dir;
  {
    auto dirs = state.runtime_dirs->lock();
    if (auto it = dirs->find(session_id); it != dirs->end()) {
      // Copied out before the entry is erased, because the folder is still needed as a cleanup
      // candidate below.
      runtime_dir = it->second;
      dirs->erase(it);
    }
  }
  state.workspace_dirs->lock()->erase(session_id);
  state.rollout_paths->lock()->erase(session_id);
  state.background_conversations->lock()->erase(session_id);
  if (auto removed = session_title::remove_session_title_entry(titles, session_id); !removed) {
    log::warn(kTarget, "[session-title] delete metadata failed session={} error={}", session_id, removed.error());
  }
  std::optional<std::string> rollout_cwd;
  if (effective) rollout_cwd = rollout_session_cwd(state, *effective);

  // The order sets the preference for folder removal: the caller's directory, then the runtime
  // directory, then the one from the rollout.
  const std::vector<std::optional<std::string>> candidates{directory, runtime_dir, rollout_cwd};
  std::vector<std::string> cleaned;
  for (const auto& candidate : candidates) {
    // A blank text names no directory (it would resolve against the process's own folder).
    if (!candidate || trimmed(*candidate).empty()) continue;
    // Equal texts are cleaned once. The comparison is exact, so "/w/a" and "/w/a/" count as two
    // directories.
    if (std::find(cleaned.begin(), cleaned.end(), *candidate) != cleaned.end()) continue;
    cleaned.push_back(*candidate);
    // Attachments are cleaned in each distinct candidate, unlike the session folder, of which at
    // most one is removed afterwards.
    if (auto removed = upload::delete_attachment_owner_directory(*candidate, session_id); !removed) {
      log::warn(kTarget,
                "[morvanta-command] delete-session: attachment cleanup failed session={} directory={} error={}",
                session_id, truncate_for_log(*candidate), removed.error());
    }
  }
  remove_session_directory(state, session_id, candidates);
  // Comes after rollout_session_cwd has run, so that no cached entry for this rollout outlives the
  // command.
  if (effective) state.session_cwd_cache.lock()->erase(*effective);
  // Sent even when cleanup steps were only logged as failed, since the session itself is gone by
  // now. The ordered JSON type keeps the members in the order written here.
  app.emit_ordered(
      kEventName,
      nlohmann::ordered_json{{"conversationId", session_id}, {"turnId", ""}, {"msg", {{"type", "session_deleted"}}}});
  log::debug(kTarget, "[morvanta-command] delete-session:done session={}", session_id);
  return nlohmann::json(true);
}

}  // namespace velquor::commands::morvanta
