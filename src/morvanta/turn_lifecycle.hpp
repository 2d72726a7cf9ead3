#pragma once
// The turn lifecycle of one engine: for each conversation, whether a task is under way,
// which turn it is and how it ended. The dispatcher moves entries along as the engine's
// task events arrive; the message send registers a pending turn; commands ask whether a
// conversation is busy; interrupt_and_wait stops a task and waits until both the
// lifecycle and the rollout file show that it ended.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"
#include "morvanta/types.hpp"
#include "runtime/version_watch.hpp"

namespace velquor::morvanta {

class MorvantaClient;

struct TurnState {
  enum class Kind { Pending, Running, Finished, Conflicted };
  Kind kind = Kind::Pending;
  std::string turn_id;  // Running and Finished
  Json msg;             // Finished: the whole msg of the event that ended the turn
  // Finished by the stand-in for an end too long to read: its record is known by its kind.
  bool end_unread = false;

  static TurnState pending() { return {}; }
  static TurnState running(std::string turn) { return {Kind::Running, std::move(turn), nullptr}; }
  static TurnState finished(std::string turn, Json m, bool unread = false) {
    return {Kind::Finished, std::move(turn), std::move(m), unread};
  }
  static TurnState conflicted() { return {Kind::Conflicted, {}, nullptr}; }
};

struct TurnEntry {
  std::optional<ExpertRunContext> expert_context;
  std::optional<HistoryCheckpoint> checkpoint;
  TurnState state;
  std::uint64_t seq = 0;
};

// The three task events that move an entry.
enum class TaskEvent { Started, Complete, Aborted };
std::optional<TaskEvent> task_event_of(std::string_view type);

class TurnLifecycle {
 public:
  // Every change of an entry advances its version and wakes every waiter.
  runtime::VersionWatch notifier;

  std::uint64_t take_seq() { return next_seq_.fetch_add(1); }

  // Runs `work` with the entries under the plain lock (held briefly, never across a wait).
  template <typename F>
  auto with_entries(F&& work) {
    std::lock_guard lock(mutex_);
    return work(entries_);
  }

  // The event transitions (dispatcher).
  // `end_unread`: the event stands in for one too long to read (see TurnState::end_unread).
  void apply_event(const std::string& conversation_id, TaskEvent event, const std::string& turn_id, const Json& msg,
                   bool end_unread = false);
  // The engine's output ended (dispatcher): no turn waits for an end any more, so every
  // entry that is not finished goes and the waiters wake.
  void end_all();

 private:
  std::atomic<std::uint64_t> next_seq_{1};
  std::mutex mutex_;
  std::map<std::string, TurnEntry> entries_;
};

std::optional<TurnEntry> turn_entry_snapshot(TurnLifecycle& lifecycle, const std::string& conversation_id);
bool is_turn_active(TurnLifecycle& lifecycle, const std::string& conversation_id);
std::optional<RunningTurn> running_turn_of(TurnLifecycle& lifecycle, const std::string& conversation_id);
// Inserts or replaces an entry; for callers that hold the lock (inside with_entries).
std::optional<TurnEntry> insert_turn_entry(std::map<std::string, TurnEntry>& entries,
                                           const std::string& conversation_id, TurnEntry entry);
void notify_turn_waiters(TurnLifecycle& lifecycle);

// The pending submission of a turn: refused with "A task is already active or its
// submission is unconfirmed" while the conversation has an entry that is not finished.
Result<void> register_pending_turn(TurnLifecycle& lifecycle, const std::string& conversation_id,
                                   std::optional<ExpertRunContext> expert_context,
                                   std::optional<HistoryCheckpoint> checkpoint);
// Takes back a pending submission: only while the entry is still pending.
void restore_pending_turn_entry(TurnLifecycle& lifecycle, const std::string& conversation_id,
                                std::optional<TurnEntry> previous);

struct InterruptWaitOptions {
  std::chrono::milliseconds deadline{15000};
  std::chrono::milliseconds rescan_interval{25};
};

// Stops the conversation's task (when active) and waits until its end is in the
// lifecycle and in the rollout file.
Result<void> interrupt_and_wait(MorvantaClient& client, const std::string& conversation_id,
                                const InterruptWaitOptions& options = {});

// How far the scans of one rollout file got: each scan goes on from where the one before
// stopped, so a line is read once however often the file is looked at while it grows.
struct HistoryScan {
  std::uint64_t offset = 0;  // the start of the first line not yet taken
  bool started = false;      // the task's start was seen
  bool found = false;        // the record looked for was seen after that start
};

// Blocking scan of a rollout file from `scan.offset` up to the file's size when the scan
// begins: true when, after exactly one task start, an event record equal to `msg` is
// present (with `same_kind`, one of the kind `msg` names). An unfinished last line is read
// again by the next scan.
Result<bool> scan_history_after_task(HistoryScan& scan, const std::string& path, const Json& msg,
                                     bool same_kind = false);
// A single scan from `offset`.
Result<bool> scan_history_after_task(const std::string& path, std::uint64_t offset, const Json& msg,
                                     bool same_kind = false);

}  // namespace velquor::morvanta
