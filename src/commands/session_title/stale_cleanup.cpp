/*
 * Deletes leftover title conversations on the engine and then their directories from disk. The two
 * steps are independent: a conversation that cannot be deleted does not keep its directory from
 * being removed. Before each removal a path check compares canonical components, so that only
 * something below the job root is removed.
 */
#include "commands/session_title/stale_cleanup.hpp"

#include <system_error>

#include "expert_history/file_ops.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "utils/log.hpp"
#include "utils/remove_tree.hpp"

namespace velquor::commands::session_title {
namespace {
constexpr const char* kTarget = "velquor::commands::morvanta";

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}
}  // namespace

bool is_strictly_inside(const fs::path& path, const fs::path& root) {
  // Tested on the paths as given, since making them canonical would resolve the ".." parts and
  // hide them. Here and below, doubt counts as outside.
  if (has_parent_component(path) || has_parent_component(root)) return false;
  std::error_code ec;
  // Symbolic links in the existing part are resolved, so a link below the root that leads
  // elsewhere is judged by its target.
  const fs::path inner = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path outer = fs::weakly_canonical(root, ec);
  if (ec) return false;
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    // Whole components are compared: for the root /a/jobs, /a/jobs2/x fails at jobs2, although the
    // root's text is a prefix of it.
    if (i == inner.end() || *i != *o) return false;
  }
  // Something must remain after the root's components, so the root itself does not count as inside
  // and cannot be removed.
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

void cleanup_stale_title_conversations(const std::vector<StaleTitleConversation>& leftovers, const ClientSlot& slot,
                                       const fs::path& jobs_root) {
  for (const auto& leftover : leftovers) {
    if (!leftover.rollout_path) {
      log::warn(kTarget, "[session-title] delete stale conversation skipped without rollout path session={}",
                leftover.conversation_id);
    } else {
      // Locked anew for each leftover and held during the deletion, so the client in the slot
      // stays in place; released before the directory work.
      auto held = slot->lock();
      if (!*held) {
        log::warn(kTarget, "[session-title] delete stale conversation skipped without client session={} rollout={}",
                  leftover.conversation_id, *leftover.rollout_path);
      } else if (auto deleted =
                     velquor::morvanta::delete_conversation(**held, leftover.conversation_id, *leftover.rollout_path);
                 !deleted) {
        log::warn(kTarget, "[session-title] delete stale conversation failed session={} rollout={} error={}",
                  leftover.conversation_id, *leftover.rollout_path, deleted.error());
      }
    }
    if (!is_strictly_inside(leftover.directory, jobs_root)) {
      log::warn(kTarget, "[session-title] remove stale temp directory refused outside the job root path={}",
                leftover.directory.string());
      continue;
    }
    if (const auto ec = utils::remove_tree(leftover.directory)) {
      log::warn(kTarget, "[session-title] remove stale temp directory failed path={} error={}",
                leftover.directory.string(), expert_history::io_error_text(ec));
    }
  }
}

}  // namespace velquor::commands::session_title
