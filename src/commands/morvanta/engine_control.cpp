/*
 * Keeps at most one engine in the slot `state.client` and replaces or ends it together with the
 * in-memory session state. Start and stop both close engines through the weak handles first, which
 * needs no slot lock, and then wait for the slot, empty it and clear the state. A start goes on to
 * spawn and initialize the new engine, stores it, and launches its relays after letting go of the
 * slot. The generation counter moves when an engine is taken out and when one is stored, so a
 * relay's own number can be compared with the current one.
 */
#include "commands/morvanta/engine_control.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/engine_access_key.hpp"
#include "commands/morvanta/pending_requests.hpp"
#include "commands/morvanta/relays.hpp"
#include "morvanta/client.hpp"
#include "morvanta/methods.hpp"
#include "utils/utf8.hpp"
#include "runtime/job_boundary.hpp"
#include "utils/log.hpp"
#include "utils/remove_tree.hpp"
#include "velquor_config/config.hpp"
#include "velquor_config/paths.hpp"

namespace velquor::commands::morvanta {
namespace {

constexpr std::chrono::seconds kRetiredHistoryAge{604800};
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Takes the engine out of the slot (the caller holds the slot's lock) and closes it.
void take_out_and_close(MorvantaState& state, std::shared_ptr<MorvantaClient>& slot) {
  *state.client_weak.lock() = {};
  // fetch_add returns the number before the step, which is the one the leaving engine's relays
  // were given. With the counter at 4, `leaving` is 4 and the counter becomes 5; the next start
  // raises it to 6 and hands 6 to its relays. The step is taken even when the slot is empty.
  const std::uint64_t leaving = state.engine_generation->fetch_add(1);
  if (auto old = std::exchange(slot, nullptr)) {
    forget_request_origins_of_gone_engines(state, leaving);
    old->close();
  }
}

// A command may hold the slot while it waits on an engine call without a time-out. Closing
// the engine through the weak handle fails that call, so the command lets go of the slot.
void close_through_weak_handle(MorvantaState& state) { close_engines_through_weak_handles(state); }

void start_relays(AppHandle& app, MorvantaState& state, const std::shared_ptr<MorvantaClient>& client,
                  runtime::Receiver<velquor::morvanta::MorvantaEvent> events,
                  std::optional<runtime::Receiver<velquor::morvanta::ServerRequest>> requests,
                  std::uint64_t generation) {
  // The job owns the event receiver but holds `app` by reference, so `app` must outlive it. The
  // lambda is mutable because the receiver is moved on into the relay when the job runs.
  state.relays.spawn([&app, events = std::move(events), background = state.background_conversations,
                      paths = state.rollout_paths, closed = client->closed_by_program(), generation,
                      stops = client->stops_asked()]() mutable {
    runtime::run_job("event relay", [&] {
      relay_engine_events(app, std::move(events), background, paths, closed, generation, stops);
    });
  });
  if (!requests) return;
  ApprovalRelay relay;
  relay.app = &app;
  relay.requests = std::move(*requests);
  relay.background_conversations = state.background_conversations;
  relay.client = client;
  relay.pending_requests = state.pending_requests;
  relay.lifecycle = client->shared_lifecycle();
  relay.current_generation = state.engine_generation;
  relay.generation = generation;
  relay.request_origins = state.request_origins;
  relay.rollout_paths = state.rollout_paths;
  state.relays.spawn([relay = std::move(relay)]() mutable {
    runtime::run_job("approval relay", [&] { relay_approval_requests(std::move(relay)); });
  });
}

}  // namespace

std::filesystem::path session_title_jobs_root(const std::filesystem::path& title_store_path) {
  // "/data/titles.json" gives "/data/session-title-jobs"; a bare "titles.json" has no parent and
  // gives "./session-title-jobs".
  auto parent = title_store_path.parent_path();
  if (parent.empty()) parent = ".";
  return parent / "session-title-jobs";
}

void clear_session_state(MorvantaState& state) {
  // Each guard here is a temporary released at the end of its statement, so the containers are not
  // emptied as one step. Start and stop hold the engine slot during the whole call.
  state.pending_requests->lock()->clear();
  state.expert_sessions.lock()->clear();
  state.runtime_dirs->lock()->clear();
  state.workspace_dirs->lock()->clear();
  state.rollout_paths->lock()->clear();
  state.background_conversations->lock()->clear();
  {
    auto jobs = state.title_jobs->lock();
    jobs->queued.clear();
    jobs->running.clear();
  }
  state.session_cwd_cache.lock()->clear();
}

void remove_retired_histories(expert_history::ExpertHistoryStore& store, std::chrono::system_clock::time_point now) {
  auto lock = store.acquire();
  const fs::path deleted = store.root() / expert_history::kRetiredFolderName;
  if (!expert_history::ensure_history_directory_not_link(deleted, store.file_ops())) return;
  DIR* listing = ::opendir(deleted.c_str());
  if (listing == nullptr) return;
  // Paths are collected first and removed after closedir, because readdir does not specify whether
  // entries changed during a listing are still reported.
  std::vector<fs::path> old;
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a directory fails the S_ISDIR test
    // below and stays. An entry that cannot be inspected is skipped.
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) continue;
    const auto written = static_cast<long long>(info.st_mtim.tv_sec);
    if (written > now_seconds) continue;  // written in the future: never old
    // The limit is strict: a folder written exactly 604800 seconds ago stays, one of 604801
    // seconds is removed.
    if (now_seconds - written > kRetiredHistoryAge.count()) old.push_back(deleted / entry->d_name);
  }
  ::closedir(listing);
  for (const auto& path : old) {
    if (const auto ec = utils::remove_tree(path)) {
      log::warn(kHistoryTarget, "[expert] retired history cleanup failed path={} error={}", path_text(path),
                io_error_text(ec));
    }
  }
}

std::vector<std::pair<std::string, std::string>> engine_environment() {
  std::string home = "~/.velquor";
  if (auto dir = velquor_config::app_data_dir()) home = path_text(*dir);
  std::string path = kDefaultPath;
  // The default list is used when PATH is unset (getenv gives null) or is not valid UTF-8.
  if (const char* own = std::getenv("PATH"); own && velquor::utils::utf8::validate(own).valid) path = own;
  return {{"WRENFOLD", "1"}, {"MORVANTA_HOME", home}, {"PATH", path}};
}

void close_engine_client(const std::shared_ptr<MorvantaClient>& client) {
  if (client) client->close();
}

void morvanta_stop(MorvantaState& state) {
  log::debug(kTarget, "[morvanta-command] stop:start");
  close_through_weak_handle(state);
  auto slot = state.client->lock();
  take_out_and_close(state, *slot);
  clear_session_state(state);
  log::debug(kTarget, "[morvanta-command] stop:done");
}

void close_engines_through_weak_handles(MorvantaState& state) {
  for (auto* handle : {&state.client_weak, &state.starting_client}) {
    // The strong pointer is taken under the handle's lock, which ends with this statement. close()
    // then runs without that lock, and the pointer keeps the engine object alive meanwhile.
    std::shared_ptr<MorvantaClient> running = handle->lock()->lock();
    if (running) running->close();
  }
}

Result<void> morvanta_start(AppHandle& app, MorvantaState& state, expert_skills::ExpertSkillsState& skills,
                            const session_title::SessionTitleState& titles) {
  // Refused at once, leaving a running engine alone, while no catalog is prepared.
  if (auto prepared = expert_skills::require_prepared_expert_skills(skills); !prepared) {
    return std::unexpected(prepared.error());
  }
  log::debug(kTarget, "[morvanta-command] start:start");
  close_through_weak_handle(state);
  // The slot is held from the check until the new engine is stored: a preparation holds it
  // for its whole run, so the shared Skills cannot change under the engine being started.
  std::shared_ptr<MorvantaClient> client;
  runtime::Receiver<velquor::morvanta::MorvantaEvent> events;
  std::optional<runtime::Receiver<velquor::morvanta::ServerRequest>> requests;
  std::uint64_t generation = 0;
  {
    auto slot = state.client->lock();
    // Checked again under the slot, since the catalog may have changed while this call waited for
    // the lock.
    if (auto prepared = expert_skills::require_prepared_expert_skills(skills); !prepared) {
      return std::unexpected(prepared.error());
    }
    velquor_config::prepare_engine_config();
    remove_retired_histories(*state.expert_history, std::chrono::system_clock::now());
    const auto environment = engine_environment();
    take_out_and_close(state, *slot);
    clear_session_state(state);

    const fs::path jobs_root = session_title_jobs_root(titles.path);
    if (const auto ec = utils::remove_tree(jobs_root)) {
      log::warn(kTarget, "[session-title] remove temp jobs root failed path={} error={}", path_text(jobs_root),
                io_error_text(ec));
    }

    velquor::morvanta::SpawnOptions options;
    options.access_key = [] { return read_engine_access_key(read_stored_login_record); };
    options.stop = state.exiting.get_token();
    auto spawned = MorvantaClient::spawn(environment, options);
    // From here on a failed start leaves the slot empty and the session state cleared; the
    // previous engine is already closed and is not brought back.
    if (!spawned) {
      log::error(kTarget, "[morvanta-command] start:new-client-failed {}", spawned.error());
      return std::unexpected(spawned.error());
    }
    client = *spawned;
    *state.starting_client.lock() = client;
    // This call runs with the slot held. The `starting_client` handle set just before lets a stop
    // or another start close this engine without the slot, so the wait can end; the handle is
    // emptied again whatever the result.
    auto initialized = client->call_method("initialize", velquor::morvanta::initialize_params());
    *state.starting_client.lock() = {};
    if (!initialized) {
      log::error(kTarget, "[morvanta-command] start:initialize-failed {}", initialized.error());
      client->close();
      return std::unexpected(initialized.error());
    }
    // Subscribed before the client is stored, so a command that goes through the slot cannot reach
    // the engine before its events have a receiver.
    events = client->subscribe_events_lossless();
    requests = client->take_server_requests();
    generation = state.engine_generation->fetch_add(1) + 1;
    *state.client_weak.lock() = client;
    *slot = client;
  }
  try {
    start_relays(app, state, client, std::move(events), std::move(requests), generation);
  } catch (const std::system_error& error) {
    // An engine whose events and requests nobody relays would take prompts and never answer:
    // it is closed (a relay already started ends with it) and the start fails.
    log::error(kTarget, "[morvanta-command] start:relay-thread-failed {}", error.what());
    {
      auto slot = state.client->lock();
      // The slot was free in between, so a stop or another start may have emptied or refilled it.
      // The identity test keeps this failure from closing a newer engine.
      if (*slot == client) take_out_and_close(state, *slot);
    }
    return std::unexpected(fmt::format("Failed to start the engine's relays: {}", error.what()));
  }
  log::debug(kTarget, "[morvanta-command] start:done");
  return {};
}

}  // namespace velquor::commands::morvanta
