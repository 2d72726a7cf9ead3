#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/engine_control.hpp"
#include "commands/morvanta/kept_listing.hpp"
#include "commands/morvanta/listing_probes.hpp"
#include "commands/morvanta/resolution.hpp"
#include "commands/morvanta/rollout_summary.hpp"
#include "commands/morvanta/session_dirs.hpp"
#include "commands/morvanta/sessions.hpp"
#include "commands/session_title/stale_cleanup.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "runtime/fan_out.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;
using session_title::StaleTitleConversation;

constexpr std::uint64_t kPageSize = 200;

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

struct TitleRoot {
  std::string root;
  std::optional<std::string> canonical;

  // Component by component as given (a path naming ".." never passes this way), or
  // failing that both canonical (resolved through the listing's memory of paths).
  bool holds(const std::string& directory, const SessionRootCheck& paths) const {
    const std::string path = trimmed(directory);
    if (!has_parent_component(path) && path_text_starts_with(path, root)) return true;
    if (!canonical) return false;
    const auto& resolved = paths.canonical(path);
    return resolved && path_text_starts_with(*resolved, *canonical);
  }
};

// Scans a rollout file for its last user message, going on from where the summary of an
// earlier scan left it when the file has only grown since; the summary for `stamp`.
RolloutSummary summarise_rollout(const std::string& rollout, const FileStamp& stamp,
                                 const std::optional<RolloutSummary>& before) {
  std::optional<UserMessageScan> earlier;
  if (before) earlier = UserMessageScan{before->last_user_message_at, before->key, before->settled, before->tail};
  auto scan = scan_user_messages(rollout, earlier ? &*earlier : nullptr);
  return RolloutSummary{std::move(scan.found), stamp.modified_nanos, stamp.size, scan.key,
                        scan.settled,          std::move(scan.tail)};
}

Json last_user_message_at(MorvantaState& state, const std::string& rollout, const FileStamp& stamp) {
  std::optional<RolloutSummary> before;
  {
    auto cache = state.summary_cache.lock();
    auto it = cache->find(rollout);
    if (it != cache->end() && it->second.modified_nanos == stamp.modified_nanos && it->second.size == stamp.size) {
      return it->second.last_user_message_at;
    }
    if (it != cache->end()) before = it->second;
  }
  auto summary = summarise_rollout(rollout, stamp, before);
  Json found = summary.last_user_message_at;
  state.summary_cache.lock()->insert_or_assign(rollout, std::move(summary));
  return found;
}

// What every part of one listing shares, read-only while the items are summarised.
struct Listing {
  MorvantaState& state;
  std::map<std::string, std::string> runtime_copy;
  std::map<std::string, std::string> workspace_copy;
  std::set<std::string> background;
  bool title_job_running = false;
  TitleRoot title_root;
  // What the listing looked at beforehand; paths it did not are looked at when asked.
  ListingProbes probes;
  std::function<bool(const std::string&)> listable = [this](const std::string& folder) {
    const FolderFacts* facts = probes.folder(folder);
    return facts ? facts->listable : folder_facts_of(folder).listable;
  };

  // Per rollout file, what the state's caches held for it when the listing looked (or what
  // the listing scanned): its session cwd, and its last user message for a size and write time.
  std::unordered_map<std::string_view, std::optional<std::string>> rollout_cwds;
  struct LastUserMessage {
    FileStamp stamp;
    Json at;
  };
  std::unordered_map<std::string_view, LastUserMessage> last_user_messages;
  // What the last listing made of each session.
  std::shared_ptr<const KeptListing> kept;

  explicit Listing(MorvantaState& state) : state(state) {}

  std::optional<FileStamp> stamp_of_rollout(const std::string& rollout) const {
    if (const auto* stamp = probes.stamp(rollout)) return *stamp;
    return stamp_of(rollout);
  }

  Json last_user_message(const std::string& rollout, const FileStamp& stamp) const {
    auto it = last_user_messages.find(rollout);
    if (it != last_user_messages.end() && it->second.stamp.modified_nanos == stamp.modified_nanos &&
        it->second.stamp.size == stamp.size) {
      return it->second.at;
    }
    return last_user_message_at(state, rollout, stamp);
  }
};

// Summarises a run of the listed items (several runs go on at once). Its log lines wait in
// `log_lines`, so the listing writes them in the items' order.
struct Summariser {
  const Listing& listing;
  MorvantaState& state = listing.state;
  std::optional<SessionRootCheck> session_root;
  // Answers per directory text: items name the same folders again and again (the item's cwd
  // and its rollout's cwd), and each answer costs path lookups.
  struct DirectoryAnswers {
    std::optional<bool> under_title_root;
    std::optional<std::optional<std::string>> workspace, bound;
  };
  std::unordered_map<std::string, DirectoryAnswers> directories;

  std::vector<std::pair<std::string, std::string>> runtime_bindings, workspace_bindings;
  // Id and rollout texts of the listed items, which outlive the listing's writing back.
  std::vector<std::pair<const std::string*, const std::string*>> rollout_bindings;
  std::vector<StaleTitleConversation> stale;
  std::vector<std::pair<log::Level, std::string>> log_lines;
  // What this listing made of each session, for the next one.
  std::vector<std::pair<const std::string*, std::shared_ptr<const KeptSummary>>> kept;

  explicit Summariser(const Listing& listing) : listing(listing) {
    session_root.emplace(state.session_root, [this](const std::string& path) -> std::optional<bool> {
      const FolderFacts* facts = this->listing.probes.folder(path);
      if (!facts) return std::nullopt;
      return facts->plain;
    });
  }

  // Drops what the run remembered of paths, once its items are done.
  void forget_paths() {
    directories = {};
    session_root.reset();
  }

  template <typename... Args>
  void note(log::Level level, fmt::format_string<Args...> format, Args&&... args) {
    if (log::enabled(level)) log_lines.emplace_back(level, fmt::format(format, std::forward<Args>(args)...));
  }

  const std::optional<std::string>& workspace_of(const std::string& directory) {
    auto& answers = directories[directory];
    if (!answers.workspace) answers.workspace = workspace_of_directory(*session_root, directory);
    return *answers.workspace;
  }
  const std::optional<std::string>& bound_of(const std::string& directory) {
    auto& answers = directories[directory];
    if (!answers.bound) answers.bound = bound_workspace_directory(*session_root, directory);
    return *answers.bound;
  }
  bool under_title_root(const std::string& directory) {
    auto& answers = directories[directory];
    if (!answers.under_title_root) answers.under_title_root = listing.title_root.holds(directory, *session_root);
    return *answers.under_title_root;
  }

  // What a folder is like now: as this listing's probes found it, else looked at now.
  FolderFacts facts_now(const std::string& folder) const {
    if (const FolderFacts* facts = listing.probes.folder(folder)) return *facts;
    return folder_facts_of(folder);
  }

  // The summary the last listing made of the session, when everything it was made from is
  // as it was: the engine's record, the rollout file's size and write time, the session's
  // bindings, and each folder it looked at.
  const KeptSummary* kept_for(const ListedConversation& listed, const std::string* cached_runtime,
                              const std::string* cached_bound) const {
    if (!listing.kept) return nullptr;
    auto it = listing.kept->find(*listed.id);
    if (it == listing.kept->end()) return nullptr;
    const KeptSummary& kept = *it->second;
    // A binding is as it was, or is the one that summary wrote where there was none: a last
    // candidate that is what the earlier ones gave changes no answer.
    const auto same_binding = [](const std::optional<std::string>& then, const std::string* now,
                                 const std::string& written) {
      return then ? now && *then == *now : !now || *now == written;
    };
    if (!same_binding(kept.cached_runtime, cached_runtime, kept.runtime_directory) ||
        !same_binding(kept.cached_bound, cached_bound, kept.bound_directory)) {
      return nullptr;
    }
    if (kept.engine_item != *listed.record) return nullptr;
    const std::optional<FileStamp> stamp =
        listed.rollout ? listing.stamp_of_rollout(*listed.rollout) : std::optional<FileStamp>();
    if (!same_stamp(stamp, kept.rollout_stamp)) return nullptr;
    for (const auto& [folder, facts] : kept.folders) {
      if (!(facts_now(folder) == facts)) return nullptr;
    }
    return &kept;
  }

  void note_directories(const std::string& id, const std::optional<std::string>& rollout,
                        const std::string* cached_runtime, const std::string* cached_bound, bool used_legacy,
                        const std::string& runtime, const std::string& bound) {
    note(log::Level::Debug,
         "[directory-compat] list session={} rollout={} cached_runtime={} cached_bound={} fallback={} "
         "runtime={} bound={}",
         id, rollout ? std::string_view(*rollout) : "<none>",
         cached_runtime ? std::string_view(*cached_runtime) : "<none>",
         cached_bound ? std::string_view(*cached_bound) : "<none>", used_legacy ? "yes" : "no", runtime, bound);
  }

  // Bindings that stay as the listing found them need no writing back.
  void bind(const std::string& id, const std::string* cached_runtime, const std::string* cached_bound,
            const std::string& runtime, const std::string& bound) {
    if (!cached_bound || *cached_bound != bound) workspace_bindings.emplace_back(id, bound);
    if (!cached_runtime || *cached_runtime != runtime) runtime_bindings.emplace_back(id, runtime);
  }

  // False: the item is dropped.
  bool summarise(const ListedConversation& listed) {
    Json& item = *listed.record;
    const auto& id = listed.id;
    const auto& rollout = listed.rollout;
    if (id && listing.background.contains(*id)) return false;

    const std::string* cached_runtime = nullptr;
    const std::string* cached_bound = nullptr;
    if (id) {
      if (auto it = listing.runtime_copy.find(*id); it != listing.runtime_copy.end()) cached_runtime = &it->second;
      if (auto it = listing.workspace_copy.find(*id); it != listing.workspace_copy.end()) cached_bound = &it->second;
    }
    if (id && item.is_object()) {
      if (const KeptSummary* kept = kept_for(listed, cached_runtime, cached_bound)) {
        if (rollout) rollout_bindings.emplace_back(&*id, &*rollout);
        note_directories(*id, rollout, cached_runtime, cached_bound, false, kept->runtime_directory,
                         kept->bound_directory);
        bind(*id, cached_runtime, cached_bound, kept->runtime_directory, kept->bound_directory);
        this->kept.emplace_back(&*id, listing.kept->find(*id)->second);
        item = kept->summary;
        return true;
      }
    }
    // What the engine sent, before the summary completes it in place.
    Json engine_item = id && item.is_object() ? item : Json();

    const std::optional<std::string>* rollout_cwd = nullptr;
    std::optional<std::string> cwd_read;  // when the listing did not find it in the cache
    const auto cwd = [&]() -> const std::optional<std::string>& {
      if (rollout_cwd) return *rollout_cwd;
      rollout_cwd = &cwd_read;
      if (!rollout) return cwd_read;
      if (auto it = listing.rollout_cwds.find(*rollout); it != listing.rollout_cwds.end()) {
        rollout_cwd = &it->second;
      } else {
        cwd_read = rollout_session_cwd(state, *rollout);
      }
      return *rollout_cwd;
    };
    std::optional<std::string> job_directory;
    if (listed.directory && under_title_root(*listed.directory)) {
      job_directory = listed.directory;
    } else if (cwd() && under_title_root(*cwd())) {
      job_directory = cwd();
    }
    if (job_directory) {
      if (listing.title_job_running) {
        note(log::Level::Debug, "[session-title] hide title conversation while title job is running directory={}",
             *job_directory);
      } else if (id) {
        stale.push_back({*id, fs::path(*job_directory), rollout});
      } else {
        note(log::Level::Warn, "[session-title] hide stale conversation without id directory={}", *job_directory);
      }
      return false;
    }
    if (id && rollout) rollout_bindings.emplace_back(&*id, &*rollout);
    if (!id) return true;
    const std::string* candidates[] = {listed.requested_workspace ? &*listed.requested_workspace : nullptr,
                                       listed.directory ? &*listed.directory : nullptr, cwd() ? &*cwd() : nullptr,
                                       cached_bound};
    const std::optional<std::string>* workspace = nullptr;
    const std::optional<std::string>* bound = nullptr;
    const std::string* previous = nullptr;
    for (const std::string* candidate : candidates) {
      // The same text again has the same answers.
      if (!candidate || (previous && *previous == *candidate)) continue;
      previous = candidate;
      if (!workspace || !*workspace) workspace = &workspace_of(*candidate);
      if (!bound || !*bound) bound = &bound_of(*candidate);
      if (*workspace && *bound) break;
    }
    RuntimeDirectoryRequest request;
    request.rollout_path = rollout;
    request.fallback_key = id;
    if (cached_runtime) request.extra = *cached_runtime;
    request.item_directory = &listed.directory;
    request.rollout_cwd = &cwd();
    request.listable = &listing.listable;
    auto runtime = resolve_runtime_directory(state, request);
    if (!runtime) return true;
    const std::string& bound_directory = bound && *bound ? **bound : runtime->directory;
    note_directories(*id, rollout, cached_runtime, cached_bound, runtime->used_legacy, runtime->directory,
                     bound_directory);

    std::optional<FileStamp> stamp;
    if (rollout) stamp = listing.stamp_of_rollout(*rollout);
    if (item.is_object()) {
      item["directory"] = bound_directory;
      Json workspace_value = nullptr;
      if (workspace && *workspace) {
        workspace_value = **workspace;
      } else if (!runtime->used_legacy) {
        if (const auto& w = workspace_of(runtime->directory)) workspace_value = *w;
      }
      item["workspacePath"] = std::move(workspace_value);
      item["lastUserMessageAt"] = stamp ? listing.last_user_message(*rollout, *stamp) : Json(nullptr);
      if (!listed.has_own_update_time && stamp) {
        item["updatedAt"] = format_rfc3339_millis(static_cast<std::int64_t>(stamp->modified_nanos / 1'000'000));
      }
      item.erase("workspace");
    } else if (stamp) {
      (void)listing.last_user_message(*rollout, *stamp);
    }
    bind(*id, cached_runtime, cached_bound, runtime->directory, bound_directory);
    // A legacy directory is made again when it goes missing, so such a summary is not kept.
    if (item.is_object() && !runtime->used_legacy) {
      auto kept = std::make_shared<KeptSummary>();
      kept->engine_item = std::move(engine_item);
      kept->rollout_stamp = stamp;
      if (cached_runtime) kept->cached_runtime = *cached_runtime;
      if (cached_bound) kept->cached_bound = *cached_bound;
      for (const std::string* folder :
           {listed.requested_workspace ? &*listed.requested_workspace : nullptr,
            listed.directory ? &*listed.directory : nullptr, cwd() ? &*cwd() : nullptr, cached_runtime, cached_bound}) {
        if (!folder) continue;
        const bool seen = std::any_of(kept->folders.begin(), kept->folders.end(),
                                      [&](const auto& entry) { return entry.first == *folder; });
        if (!seen) kept->folders.emplace_back(*folder, facts_now(*folder));
      }
      kept->summary = item;
      kept->runtime_directory = runtime->directory;
      kept->bound_directory = bound_directory;
      this->kept.emplace_back(&*id, std::move(kept));
    }
    return true;
  }
};

// Finds each listed rollout file's last user message for its current size and last-write
// time: from the cache, else by scanning the file (in parallel on the blocking pool), and
// caches what the scans found. The listing then reads every answer from what was gathered, so
// the result is the same as scanning one file after the other.
void gather_last_user_messages(MorvantaState& state, const ListedArrays& lists, Listing& listing) {
  struct Job {
    const std::string* rollout;
    FileStamp stamp;
    std::optional<RolloutSummary> before;  // what an earlier scan found, the file since grown
    Json found;
  };
  std::vector<Job> jobs;
  {
    auto cache = state.summary_cache.lock();
    // The cache keeps what the listed rollout files need, and nothing of files no longer listed.
    std::unordered_set<std::string_view> listed_rollouts;
    for (const auto& [array, conversations] : lists) {
      for (const auto& listed : conversations) {
        if (listed.rollout) listed_rollouts.insert(*listed.rollout);
      }
    }
    std::erase_if(*cache, [&](const auto& entry) { return !listed_rollouts.contains(entry.first); });
    for (const auto& [array, conversations] : lists) {
      for (const auto& listed : conversations) {
        const auto& id = listed.id;
        const auto& rollout = listed.rollout;
        if (!id || !rollout || listing.background.contains(*id) || listing.last_user_messages.contains(*rollout)) {
          continue;
        }
        const auto* stamp = listing.probes.stamp(*rollout);
        if (!stamp || !*stamp) continue;
        auto it = cache->find(*rollout);
        if (it != cache->end() && it->second.modified_nanos == (*stamp)->modified_nanos &&
            it->second.size == (*stamp)->size) {
          listing.last_user_messages.emplace(*rollout,
                                             Listing::LastUserMessage{**stamp, it->second.last_user_message_at});
          continue;
        }
        // Held as not found until scanned, so a rollout listed twice is scanned once.
        listing.last_user_messages.emplace(*rollout, Listing::LastUserMessage{**stamp, Json()});
        std::optional<RolloutSummary> before;
        if (it != cache->end()) before = it->second;
        jobs.push_back({&*rollout, **stamp, std::move(before), Json()});
      }
    }
  }
  runtime::fan_out(jobs.size(), runtime::workers_for(jobs.size(), 1, runtime::hardware_threads()), [&](std::size_t i) {
    auto summary = summarise_rollout(*jobs[i].rollout, jobs[i].stamp, jobs[i].before);
    jobs[i].found = summary.last_user_message_at;
    state.summary_cache.lock()->insert_or_assign(*jobs[i].rollout, std::move(summary));
  });
  for (auto& job : jobs) listing.last_user_messages.find(*job.rollout)->second.at = std::move(job.found);
}

// The rollout files and folders the listing will ask about that it has not looked at yet:
// each listed session's rollout, and the folders its directories may be found in (those the
// engine named, the cwd its rollout is known to record, and those it was bound to before).
// Meanwhile it keeps the session cwds the cache holds for the listed rollout files.
std::shared_ptr<const ListedPaths> paths_not_looked_at(MorvantaState& state, const ListedArrays& lists,
                                                       Listing& listing) {
  auto paths = std::make_shared<ListedPaths>();
  std::unordered_set<std::string_view> folders;
  // An item usually names one folder several times (its directory, its rollout's cwd, its
  // bindings): a text just handled is not looked up again.
  const std::string* last_folder = nullptr;
  const auto folder = [&](const std::string& path) {
    if (last_folder && *last_folder == path) return;
    last_folder = &path;
    if (!listing.probes.folder(path) && folders.insert(path).second) paths->folders.push_back(path);
  };
  auto cwds = state.session_cwd_cache.lock();
  for (const auto& [array, conversations] : lists) {
    for (const auto& listed : conversations) {
      if (listed.id && listing.background.contains(*listed.id)) continue;
      last_folder = nullptr;
      if (listed.requested_workspace) folder(*listed.requested_workspace);
      if (listed.directory) folder(*listed.directory);
      if (listed.rollout) {
        if (!listing.probes.stamp(*listed.rollout)) paths->rollouts.push_back(*listed.rollout);
        if (auto it = cwds->find(*listed.rollout); it != cwds->end()) {
          const auto& cwd = listing.rollout_cwds.try_emplace(*listed.rollout, it->second).first->second;
          if (cwd) folder(*cwd);
        }
      }
      if (!listed.id) continue;
      if (auto it = listing.runtime_copy.find(*listed.id); it != listing.runtime_copy.end()) folder(it->second);
      if (auto it = listing.workspace_copy.find(*listed.id); it != listing.workspace_copy.end()) folder(it->second);
    }
  }
  return paths;
}

// Enough items per run that a thread of its own pays off.
constexpr std::size_t kItemsPerRun = 256;
constexpr std::size_t kMaxRuns = 4;

// What summarising all items found, in the items' order.
struct Summaries {
  std::vector<std::pair<std::string, std::string>> runtime_bindings, workspace_bindings;
  std::vector<std::pair<const std::string*, const std::string*>> rollout_bindings;
  std::vector<StaleTitleConversation> stale;
  std::size_t count = 0;
  std::shared_ptr<const KeptListing> kept;
};

// Summarises the items in runs, the first on the calling thread and the others on the
// blocking pool, then puts the kept items back in their arrays in their former order and
// writes the runs' log lines in the items' order.
Summaries summarise_items(const Listing& listing, ListedArrays& lists) {
  std::vector<const ListedConversation*> items;
  for (const auto& [array, conversations] : lists)
    for (const auto& listed : conversations) items.push_back(&listed);
  // A run per whole kItemsPerRun items.
  const std::size_t runs =
      runtime::workers_for(items.size() / kItemsPerRun, 1, std::min(kMaxRuns, runtime::hardware_threads()));
  std::deque<Summariser> parts;  // in place: each holds a check that refers back to it
  for (std::size_t r = 0; r < runs; ++r) parts.emplace_back(listing);
  std::vector<char> kept(items.size(), 0);
  runtime::fan_out(runs, runs, [&](std::size_t r) {
    for (std::size_t i = items.size() * r / runs; i < items.size() * (r + 1) / runs; ++i) {
      kept[i] = parts[r].summarise(*items[i]) ? 1 : 0;
    }
    parts[r].forget_paths();
  });

  Summaries out;
  auto summaries_kept = std::make_shared<KeptListing>();
  std::set<std::pair<std::string, std::optional<std::string>>> stale_seen;
  for (auto& part : parts) {
    // A session listed twice keeps what its last item made of it.
    for (auto& [id, summary] : part.kept) summaries_kept->insert_or_assign(*id, std::move(summary));
    for (auto& [level, line] : part.log_lines) log::write(level, kTarget, line);
    const auto append = [](auto& to, auto& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    append(out.runtime_bindings, part.runtime_bindings);
    append(out.workspace_bindings, part.workspace_bindings);
    append(out.rollout_bindings, part.rollout_bindings);
    // Each pair of id and rollout once per listing.
    for (auto& leftover : part.stale) {
      if (stale_seen.emplace(leftover.conversation_id, leftover.rollout_path).second) {
        out.stale.push_back(std::move(leftover));
      }
    }
  }
  std::size_t index = 0;
  for (auto& [array, conversations] : lists) {
    Json kept_items = Json::array();
    for (const auto& listed : conversations) {
      if (kept[index++]) kept_items.push_back(std::move(*listed.record));
    }
    *array = std::move(kept_items);
    out.count += array->size();
  }
  out.kept = std::move(summaries_kept);
  return out;
}

// Reads each listed session's expert history, so a history that cannot be read or that names
// another rollout file is reported; the listing itself does not depend on it.
//
// One look at the history root stands for a lookup per session where it can: a missing root
// holds no history, and a session whose folder the root does not hold has none. A root that
// is a link or cannot be listed leaves every session to its own load, which reports it.
std::optional<std::unordered_set<std::string>> history_folder_names(expert_history::ExpertHistoryStore& store) {
  using Kind = expert_history::EntryStatus::Kind;
  auto guard = store.acquire();
  expert_history::EntryStatus status;
  if (store.file_ops().lookup(store.root(), /*follow=*/false, status)) return std::nullopt;
  if (status.kind == Kind::missing) return std::unordered_set<std::string>{};
  if (status.kind != Kind::directory) return std::nullopt;
  std::vector<std::string> names;
  if (store.file_ops().list_directory(store.root(), names)) return std::nullopt;
  return std::unordered_set<std::string>(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

void check_expert_histories(MorvantaState& state, const ListedArrays& lists) {
  const auto folders = history_folder_names(*state.expert_history);
  for (const auto& [array, conversations] : lists) {
    for (const auto& listed : conversations) {
      if (!listed.id) continue;
      if (folders) {
        auto folder = expert_history::expert_session_directory(state.expert_history->root(), *listed.id);
        if (folder && !folders->contains(folder->filename().native())) continue;
      }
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

Result<Json> page_through_listing(Json first, const std::function<Result<Json>(const std::string&)>& next_page,
                                  std::size_t max_pages) {
  Json answer = std::move(first);
  // A cursor the engine gave before ends the paging (an engine that pages in a circle), and
  // so does the page count (an engine that gives new cursors for ever).
  std::unordered_set<std::string> cursors;
  std::size_t pages = 1;
  for (auto cursor = next_page_cursor(answer); cursor;) {
    if (!cursors.insert(*cursor).second) {
      log::warn(kTarget, "[morvanta-command] list-sessions:cursor-repeated cursor={}", *cursor);
      break;
    }
    if (pages == max_pages) {
      log::warn(kTarget, "[morvanta-command] list-sessions:page-limit pages={} cursor={}", pages, *cursor);
      break;
    }
    auto next = TRY(next_page(*cursor));
    ++pages;
    cursor = next_page_cursor(next);
    auto primary = item_arrays(answer);
    auto more = item_arrays(next);
    if (!primary.empty() && !more.empty()) {
      for (auto& item : *more.front()) primary.front()->push_back(std::move(item));
    }
  }
  return answer;
}

void drop_listed_sessions(Json& answer, const std::set<std::string>& deleted) {
  if (deleted.empty()) return;
  for (Json* array : item_arrays(answer)) {
    Json kept = Json::array();
    for (auto& item : *array) {
      const auto id = ListedConversation::read(item).id;
      if (!id || !deleted.contains(*id)) kept.push_back(std::move(item));
    }
    *array = std::move(kept);
  }
}

void bind_listed_directories(MorvantaState& state, runtime::Shared<std::map<std::string, std::string>, AsyncMutex>& map,
                             const std::map<std::string, std::string>& seen_at_start,
                             const std::vector<std::pair<std::string, std::string>>& bindings,
                             const std::set<std::string>& deleted) {
  if (bindings.empty()) return;
  auto experts = state.expert_sessions.lock();
  auto entries = map->lock();
  for (const auto& [id, directory] : bindings) {
    if (experts->contains(id) || deleted.contains(id)) continue;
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
  Listing listing(state);
  // While the engine answers, look again at what the last listing looked at.
  if (auto looked_at_last = *state.listed_paths.lock()) listing.probes.look_at(std::move(looked_at_last));
  // The engine is asked without the client slot held: the pages take a while with many
  // sessions, and an answer to an approval, a stop, a new session or a message must not wait
  // for them. Calls to one engine go on side by side; a stop meanwhile fails the listing.
  std::shared_ptr<velquor::morvanta::MorvantaClient> client;
  {
    auto slot = state.client->lock();
    if (!*slot) return std::unexpected(std::string(kNotStarted));
    client = *slot;
  }
  // From before the engine is asked: a session deleted from here on stays deleted.
  ListingDeletions::Watch deletions(state.listing_deletions);
  Json answer = TRY(page_through_listing(
      TRY(velquor::morvanta::list_conversations(*client, kPageSize, std::nullopt)),
      [&](const std::string& cursor) { return velquor::morvanta::list_conversations(*client, kPageSize, cursor); }));
  client.reset();
  deletions.with_deleted([&](const std::set<std::string>& deleted) { drop_listed_sessions(answer, deleted); });

  // One lock at a time: each copy is taken in a statement of its own.
  listing.runtime_copy = *state.runtime_dirs->lock();
  listing.workspace_copy = *state.workspace_dirs->lock();
  listing.background = *state.background_conversations->lock();
  listing.title_job_running = !state.title_jobs->lock()->running.empty();
  const fs::path jobs_root = session_title_jobs_root(titles.path);
  listing.title_root.root = jobs_root.native();
  {
    std::error_code ec;
    auto canonical = fs::canonical(jobs_root, ec);
    if (!ec) listing.title_root.canonical = canonical.native();
  }

  auto lists = read_listed_conversations(answer);
  listing.probes.wait();
  listing.probes.look_at(paths_not_looked_at(state, lists, listing));
  check_expert_histories(state, lists);
  listing.probes.wait();
  gather_last_user_messages(state, lists, listing);
  listing.kept = *state.kept_listing.lock();
  auto summaries = summarise_items(listing, lists);
  *state.kept_listing.lock() = std::move(summaries.kept);

  *state.listed_paths.lock() = listing.probes.asked_for();
  deletions.with_deleted([&](const std::set<std::string>& deleted) {
    bind_listed_directories(state, state.runtime_dirs, listing.runtime_copy, summaries.runtime_bindings, deleted);
    bind_listed_directories(state, state.workspace_dirs, listing.workspace_copy, summaries.workspace_bindings, deleted);
    if (summaries.rollout_bindings.empty()) return;
    auto paths = state.rollout_paths->lock();
    for (const auto& [id, rollout] : summaries.rollout_bindings) {
      if (!deleted.contains(*id)) paths->insert_or_assign(*id, *rollout);
    }
  });

  if (!summaries.stale.empty()) {
    const std::size_t stale_count = summaries.stale.size();
    runtime::spawn_task([leftovers = std::move(summaries.stale), slot = state.client, jobs_root] {
      session_title::cleanup_stale_title_conversations(leftovers, slot, jobs_root);
    });
    log::debug(kTarget, "[morvanta-command] list-sessions:queued-stale-title-cleanup count={}", stale_count);
  }
  log::debug(kTarget, "[morvanta-command] list-sessions:done count={}", summaries.count);
  return answer;
}

}  // namespace velquor::commands::morvanta
