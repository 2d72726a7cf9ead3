#pragma once
// Clean-up of title-job conversations left behind (the engine was stopped, a deletion
// failed, the program ended during a job): the session listing finds them by their working
// directory under the title-job root and hands them to this task, which deletes them on the
// engine and removes their job directories.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/guarded.hpp"

namespace velquor::morvanta {
class MorvantaClient;
}

namespace velquor::commands::session_title {

namespace fs = std::filesystem;

struct StaleTitleConversation {
  std::string conversation_id;
  fs::path directory;
  std::optional<std::string> rollout_path;
  bool operator==(const StaleTitleConversation&) const = default;
};

using ClientSlot = runtime::Shared<std::shared_ptr<velquor::morvanta::MorvantaClient>, std::timed_mutex>;

// For each leftover in order: deleteConversation on the engine in the slot (skipped with a
// warning without a rollout path or without an engine), then the job directory is removed.
// A directory is removed only when it lies strictly inside `jobs_root` (the path comes from
// the engine's data); nothing is retried and every failure is only logged.
void cleanup_stale_title_conversations(const std::vector<StaleTitleConversation>& leftovers, const ClientSlot& slot,
                                       const fs::path& jobs_root);

// True when `path` lies strictly inside `root`, both taken canonically as far as they exist,
// and `path` names no ".." component.
bool is_strictly_inside(const fs::path& path, const fs::path& root);

}  // namespace velquor::commands::session_title
