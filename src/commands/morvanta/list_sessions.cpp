#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/engine_control.hpp"
#include "commands/morvanta/resolution.hpp"
#include "commands/morvanta/rollout_summary.hpp"
#include "commands/morvanta/session_dirs.hpp"
#include "commands/morvanta/sessions.hpp"
#include "commands/session_title/stale_cleanup.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;
using session_title::StaleTitleConversation;

constexpr std::uint64_t kPageSize = 200;
constexpr int kMorePages = 50;

// ---- the engine's listing, read through one model ----------------------------------------
// The engine's answers name a field in more than one way; these readers are the one place
// that knows the names, and the rest of the listing works on what they found.

// The item arrays of an answer: the answer itself, or its "items", "conversations" and
// "results" arrays; the first is the primary one.
std::vector<Json*> item_arrays(Json& answer) {
  if (answer.is_array()) return {&answer};
  std::vector<Json*> arrays;
  if (!answer.is_object()) return arrays;
  for (const char* key : {"items", "conversations", "results"}) {
    auto it = answer.find(key);
    if (it != answer.end() && it->is_array()) arrays.push_back(&*it);
  }
  return arrays;
}

// The first present member decides; only a non-blank text is a cursor.
std::optional<std::string> next_page_cursor(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  for (const char* key : {"nextCursor", "next_cursor"}) {
    auto it = answer.find(key);
    if (it == answer.end()) continue;
    if (!it->is_string()) return std::nullopt;
    return trimmed_or_none(it->get<std::string>());
  }
  return std::nullopt;
}

// The first member that is a text decides (trimmed, blank = none); other kinds are skipped.
std::optional<std::string> first_text_member(const Json& item, std::initializer_list<const char*> keys) {
  if (!item.is_object()) return std::nullopt;
  for (const char* key : keys) {
    if (auto text = string_member(item, key)) return trimmed_or_none(text);
  }
  return std::nullopt;
}

std::optional<std::string> requested_workspace_of(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  if (auto text = string_member(item, "workspacePath")) return trimmed_or_none(text);
  auto workspace = item.find("workspace");
  if (workspace == item.end() || !workspace->is_object()) return std::nullopt;
  return trimmed_or_none(string_member(*workspace, "path"));
}

// The first present member decides; it counts only as a non-blank text.
bool has_own_update_time_in(const Json& item) {
  if (!item.is_object()) return false;
  for (const char* key : {"updatedAt", "updated_at"}) {
    auto it = item.find(key);
    if (it == item.end()) continue;
    return it->is_string() && !trimmed(it->get_ref<const std::string&>()).empty();
  }
  return false;
}

// One listed conversation: what the engine said about it, and its record, which the listing
// completes in place for the page.
struct ListedConversation {
  Json* record = nullptr;
  std::optional<std::string> id;                   // "conversationId", else "id"
  std::optional<std::string> rollout;              // "path", else "rolloutPath"
  std::optional<std::string> directory;            // the folder the record names
  std::optional<std::string> requested_workspace;  // "workspacePath", else "workspace"."path"
  bool has_own_update_time = false;                // "updatedAt", else "updated_at"

  static ListedConversation read(Json& record) {
    return {&record,
            first_text_member(record, {"conversationId", "id"}),
            first_text_member(record, {"path", "rolloutPath"}),
            directory_from_item(record),
            requested_workspace_of(record),
            has_own_update_time_in(record)};
  }
};

// The listing's conversations, one list per item array of the answer (the primary first).
using ListedArrays = std::vector<std::pair<Json*, std::vector<ListedConversation>>>;

ListedArrays read_listed_conversations(Json& answer) {
  ListedArrays lists;
  for (Json* array : item_arrays(answer)) {
    std::vector<ListedConversation> conversations;
    conversations.reserve(array->size());
    for (Json& record : *array) conversations.push_back(ListedConversation::read(record));
    lists.emplace_back(array, std::move(conversations));
  }
  return lists;
}

// ---- completing the listing --------------------------------------------------------------

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

struct TitleRoot {
  fs::path root;
  std::optional<fs::path> canonical;

  // Component by component as given (a path naming ".." never passes this way), or
  // failing that both canonical (resolved through the listing's memory of paths).
  bool holds(const std::string& directory, const SessionRootCheck& paths) const {
    const fs::path path(trimmed(directory));
    if (!has_parent_component(path) && starts_with_components(path, root)) return true;
    if (!canonical) return false;
    const auto& resolved = paths.canonical(path);
    return resolved && starts_with_components(*resolved, *canonical);
  }
};

struct FileStamp {
  std::uint64_t modified_nanos = 0;
  std::uint64_t size = 0;
};

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const auto nanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return FileStamp{static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos), static_cast<std::uint64_t>(info.st_size)};
}

Json last_user_message_at(MorvantaState& state, const std::string& rollout, const FileStamp& stamp) {
  {
    auto cache = state.summary_cache.lock();
    auto it = cache->find(rollout);
    if (it != cache->end() && it->second.modified_nanos == stamp.modified_nanos && it->second.size == stamp.size) {
      return it->second.last_user_message_at;
    }
  }
  Json found = scan_last_user_message(rollout);
  state.summary_cache.lock()->insert_or_assign(rollout, RolloutSummary{found, stamp.modified_nanos, stamp.size});
  return found;
}

struct Listing {
  MorvantaState& state;
  std::map<std::string, std::string> runtime_copy;
  std::map<std::string, std::string> workspace_copy;
  std::set<std::string> background;
  bool title_job_running = false;
  TitleRoot title_root;
  SessionRootCheck session_root;
  // Answers per directory text within this listing: items name the same folders again
  // and again (the item's cwd and its rollout's cwd), and each answer costs path lookups.
  std::map<std::string, std::optional<std::string>> workspace_memo, bound_memo;
  std::map<std::string, bool> title_memo;

  std::optional<std::string> workspace_of(const std::string& directory) {
    auto it = workspace_memo.find(directory);
    if (it == workspace_memo.end())
      it = workspace_memo.emplace(directory, workspace_of_directory(session_root, directory)).first;
    return it->second;
  }
  std::optional<std::string> bound_of(const std::string& directory) {
    auto it = bound_memo.find(directory);
    if (it == bound_memo.end())
      it = bound_memo.emplace(directory, bound_workspace_directory(session_root, directory)).first;
    return it->second;
  }
  bool under_title_root(const std::string& directory) {
    auto it = title_memo.find(directory);
    if (it == title_memo.end()) it = title_memo.emplace(directory, title_root.holds(directory, session_root)).first;
    return it->second;
  }

  // The rollout files' size and last-write time, as the cache fill found them.
  std::unordered_map<std::string, FileStamp> stamps;
  std::optional<FileStamp> stamp_of_rollout(const std::string& rollout) const {
    if (auto it = stamps.find(rollout); it != stamps.end()) return it->second;
    return stamp_of(rollout);
  }

  std::vector<std::pair<std::string, std::string>> runtime_bindings, workspace_bindings, rollout_bindings;
  std::vector<StaleTitleConversation> stale;
  std::set<std::pair<std::string, std::optional<std::string>>> stale_seen;

  // False: the item is dropped.
  bool summarise(const ListedConversation& listed) {
    Json& item = *listed.record;
    const auto& id = listed.id;
    const auto& rollout = listed.rollout;
    if (id && background.contains(*id)) return false;

    std::optional<std::string> job_directory;
    if (listed.directory && under_title_root(*listed.directory)) {
      job_directory = listed.directory;
    } else if (rollout) {
      if (auto cwd = rollout_session_cwd(state, *rollout); cwd && under_title_root(*cwd)) job_directory = cwd;
    }
    if (job_directory) {
      if (title_job_running) {
        log::debug(kTarget, "[session-title] hide title conversation while title job is running directory={}",
                   *job_directory);
      } else if (id) {
        if (stale_seen.emplace(*id, rollout).second) stale.push_back({*id, fs::path(*job_directory), rollout});
      } else {
        log::warn(kTarget, "[session-title] hide stale conversation without id directory={}", *job_directory);
      }
      return false;
    }
    if (id && rollout) rollout_bindings.emplace_back(*id, *rollout);
    if (!id) return true;

    std::optional<std::string> cached_runtime, cached_bound;
    if (auto it = runtime_copy.find(*id); it != runtime_copy.end()) cached_runtime = it->second;
    if (auto it = workspace_copy.find(*id); it != workspace_copy.end()) cached_bound = it->second;
    std::vector<std::string> candidates;
    if (listed.requested_workspace) candidates.push_back(*listed.requested_workspace);
    if (listed.directory) candidates.push_back(*listed.directory);
    if (rollout) {
      if (auto v = rollout_session_cwd(state, *rollout)) candidates.push_back(*v);
    }
    if (cached_bound) candidates.push_back(*cached_bound);
    std::optional<std::string> workspace, bound;
    for (const auto& candidate : candidates) {
      if (!workspace) workspace = workspace_of(candidate);
      if (!bound) bound = bound_of(candidate);
      if (workspace && bound) break;
    }
    RuntimeDirectoryRequest request;
    request.rollout_path = rollout;
    request.fallback_key = id;
    request.extra = cached_runtime;
    request.item = &item;
    auto runtime = resolve_runtime_directory(state, request);
    if (!runtime) return true;
    if (!bound) bound = runtime->directory;
    log::debug(kTarget,
               "[directory-compat] list session={} rollout={} cached_runtime={} cached_bound={} fallback={} runtime={} "
               "bound={}",
               *id, rollout.value_or("<none>"), cached_runtime.value_or("<none>"), cached_bound.value_or("<none>"),
               runtime->used_legacy ? "yes" : "no", runtime->directory, *bound);

    std::optional<FileStamp> stamp;
    if (rollout) stamp = stamp_of_rollout(*rollout);
    if (item.is_object()) {
      item["directory"] = *bound;
      Json workspace_value = nullptr;
      if (workspace) {
        workspace_value = *workspace;
      } else if (!runtime->used_legacy) {
        if (auto w = workspace_of(runtime->directory)) workspace_value = *w;
      }
      item["workspacePath"] = workspace_value;
      item["lastUserMessageAt"] = stamp ? last_user_message_at(state, *rollout, *stamp) : Json(nullptr);
      if (!listed.has_own_update_time && stamp) {
        item["updatedAt"] = format_rfc3339_millis(static_cast<std::int64_t>(stamp->modified_nanos / 1'000'000));
      }
      item.erase("workspace");
    } else if (stamp) {
      (void)last_user_message_at(state, *rollout, *stamp);
    }
    runtime_bindings.emplace_back(*id, runtime->directory);
    workspace_bindings.emplace_back(*id, *bound);
    return true;
  }
};

// Scans, in parallel on the blocking pool, the rollout files whose last user message is not
// cached for their current size and last-write time, and caches what they hold. The
// listing then finds every answer in the cache, so the result is the same as scanning one
// file after the other. Returns the stamps it read, which the listing goes on with.
std::unordered_map<std::string, FileStamp> prefill_summary_cache(MorvantaState& state, const ListedArrays& lists,
                                                                 const std::set<std::string>& background) {
  struct Job {
    std::string rollout;
    FileStamp stamp;
  };
  std::vector<Job> jobs;
  std::unordered_map<std::string, FileStamp> stamps;
  for (const auto& [array, conversations] : lists) {
    for (const auto& listed : conversations) {
      const auto& id = listed.id;
      const auto& rollout = listed.rollout;
      if (!id || !rollout || background.contains(*id) || stamps.contains(*rollout)) continue;
      auto stamp = stamp_of(*rollout);
      if (!stamp) continue;
      stamps.emplace(*rollout, *stamp);
      {
        auto cache = state.summary_cache.lock();
        auto it = cache->find(*rollout);
        if (it != cache->end() && it->second.modified_nanos == stamp->modified_nanos &&
            it->second.size == stamp->size) {
          continue;
        }
      }
      jobs.push_back({*rollout, *stamp});
    }
  }
  if (jobs.size() < 2) return stamps;
  const std::size_t workers = std::min<std::size_t>(jobs.size(), std::max(2u, std::thread::hardware_concurrency()));
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  std::latch done(static_cast<std::ptrdiff_t>(workers));
  for (std::size_t w = 0; w < workers; ++w) {
    runtime::spawn_blocking([&, next] {
      for (std::size_t i = next->fetch_add(1); i < jobs.size(); i = next->fetch_add(1)) {
        Json found = scan_last_user_message(jobs[i].rollout);
        state.summary_cache.lock()->insert_or_assign(
            jobs[i].rollout, RolloutSummary{std::move(found), jobs[i].stamp.modified_nanos, jobs[i].stamp.size});
      }
      done.count_down();
    });
  }
  done.wait();
  return stamps;
}

// Reads each listed session's expert history, so a history that cannot be read or that names
// another rollout file is reported; the listing itself does not depend on it.
void check_expert_histories(MorvantaState& state, const ListedArrays& lists) {
  for (const auto& [array, conversations] : lists) {
    for (const auto& listed : conversations) {
      if (!listed.id) continue;
      auto history = expert_history::load_expert_history_locked(*state.expert_history, *listed.id);
      if (!history) {
        log::warn(kTarget, "[expert] list-sessions:history-unavailable session={} error={}", *listed.id,
                  history.error());
        continue;
      }
      if (*history && listed.rollout && (*history)->rollout_path != *listed.rollout) {
        log::warn(kTarget, "[expert] list-sessions:history-path-mismatch session={}", *listed.id);
      }
    }
  }
}

}  // namespace

void bind_listed_directories(MorvantaState& state, runtime::Shared<std::map<std::string, std::string>, AsyncMutex>& map,
                             const std::map<std::string, std::string>& seen_at_start,
                             const std::vector<std::pair<std::string, std::string>>& bindings) {
  if (bindings.empty()) return;
  auto experts = state.expert_sessions.lock();
  auto entries = map->lock();
  for (const auto& [id, directory] : bindings) {
    if (experts->contains(id)) continue;
    // Only an entry the listing saw as it is now: a folder chosen meanwhile (an activation,
    // a new session) or a binding dropped meanwhile (a deletion, a restart) stays as it is.
    const auto now = entries->find(id);
    const auto then = seen_at_start.find(id);
    const bool unchanged = now == entries->end() ? then == seen_at_start.end()
                                                 : then != seen_at_start.end() && then->second == now->second;
    if (unchanged) entries->insert_or_assign(id, directory);
  }
}

CommandOutcome morvanta_list_sessions(MorvantaState& state, const session_title::SessionTitleState& titles) {
  log::debug(kTarget, "[morvanta-command] list-sessions:start");
  Json answer;
  {
    auto slot = state.client->lock();
    if (!*slot) return std::unexpected(std::string(kNotStarted));
    auto& client = **slot;
    auto first = TRY(velquor::morvanta::list_conversations(client, kPageSize, std::nullopt));
    answer = std::move(first);
    auto cursor = next_page_cursor(answer);
    for (int page = 0; page < kMorePages && cursor; ++page) {
      auto next = TRY(velquor::morvanta::list_conversations(client, kPageSize, cursor));
      cursor = next_page_cursor(next);
      auto primary = item_arrays(answer);
      auto more = item_arrays(next);
      if (!primary.empty() && !more.empty()) {
        for (auto& item : *more.front()) primary.front()->push_back(std::move(item));
      }
    }
  }

  // One lock at a time: each copy is taken in a statement of its own.
  Listing listing{state, {}, {}, {}, false, {}, SessionRootCheck(state.session_root)};
  listing.runtime_copy = *state.runtime_dirs->lock();
  listing.workspace_copy = *state.workspace_dirs->lock();
  listing.background = *state.background_conversations->lock();
  listing.title_job_running = !state.title_jobs->lock()->running.empty();
  const fs::path jobs_root = session_title_jobs_root(titles.path);
  listing.title_root.root = jobs_root;
  {
    std::error_code ec;
    auto canonical = fs::canonical(jobs_root, ec);
    if (!ec) listing.title_root.canonical = canonical;
  }

  auto lists = read_listed_conversations(answer);
  check_expert_histories(state, lists);
  listing.stamps = prefill_summary_cache(state, lists, listing.background);
  std::size_t count = 0;
  for (auto& [array, conversations] : lists) {
    Json kept = Json::array();
    for (const auto& listed : conversations) {
      if (listing.summarise(listed)) kept.push_back(std::move(*listed.record));
    }
    *array = std::move(kept);
    count += array->size();
  }

  bind_listed_directories(state, state.runtime_dirs, listing.runtime_copy, listing.runtime_bindings);
  bind_listed_directories(state, state.workspace_dirs, listing.workspace_copy, listing.workspace_bindings);
  if (!listing.rollout_bindings.empty()) {
    auto paths = state.rollout_paths->lock();
    for (const auto& [id, rollout] : listing.rollout_bindings) paths->insert_or_assign(id, rollout);
  }

  if (!listing.stale.empty()) {
    const std::size_t stale_count = listing.stale.size();
    runtime::spawn_task([leftovers = std::move(listing.stale), slot = state.client, jobs_root] {
      session_title::cleanup_stale_title_conversations(leftovers, slot, jobs_root);
    });
    log::debug(kTarget, "[morvanta-command] list-sessions:queued-stale-title-cleanup count={}", stale_count);
  }
  log::debug(kTarget, "[morvanta-command] list-sessions:done count={}", count);
  return answer;
}

}  // namespace velquor::commands::morvanta
