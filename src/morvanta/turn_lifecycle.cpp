/*
 * Keeps one entry per conversation that moves from pending to running to finished, or to
 * conflicted when the events don't fit together. Task events move it through apply_event, while
 * the free functions read or replace entries inside with_entries, all under the same mutex.
 * Changes bump the notifier, which is how a thread sleeping in interrupt_and_wait learns of them.
 * That function first waits for the entry to finish, then scans the rollout file from the entry's
 * checkpoint until the ending record shows up there, so the checkpoint has to be registered with
 * the turn.
 */
#include "morvanta/turn_lifecycle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "utils/result.hpp"
#include "morvanta/client.hpp"
#include "morvanta/json_lines.hpp"
#include "utils/json/equal.hpp"

namespace velquor::morvanta {

namespace {

using Kind = TurnState::Kind;

// Used by each stage of interrupt_and_wait, which share one deadline, so callers get the same text
// whichever stage ran out of time.
const char* kTimedOut = "Timed out waiting for the task and its history to stop; no skills were changed";

}  // namespace

// Other event types give nullopt.
std::optional<TaskEvent> task_event_of(std::string_view type) {
  if (type == "task_started") return TaskEvent::Started;
  if (type == "task_complete") return TaskEvent::Complete;
  if (type == "turn_aborted") return TaskEvent::Aborted;
  return std::nullopt;
}

// An end counts only for the turn that is running: with t1 running, an end for t2 changes nothing.
// A start for t1 moves a pending entry to running, and a repeat of it is harmless, but a start for
// t2 over a running or finished t1 makes the entry conflicted. No event leads out of conflicted,
// and since that state isn't finished, register_pending_turn keeps refusing the conversation.
void TurnLifecycle::apply_event(const std::string& conversation_id, TaskEvent event, const std::string& turn_id,
                                const Json& msg, bool end_unread) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(conversation_id);
  if (it == entries_.end()) {
    TurnEntry fresh;
    fresh.seq = take_seq();
    it = entries_.emplace(conversation_id, std::move(fresh)).first;
  }
  TurnState& state = it->second.state;
  bool changed = false;
  if (event == TaskEvent::Started) {
    switch (state.kind) {
      case Kind::Pending:
        state = TurnState::running(turn_id);
        changed = true;
        break;
      case Kind::Running:
      case Kind::Finished:
        if (state.turn_id != turn_id) {
          state = TurnState::conflicted();
          changed = true;
        }
        break;
      case Kind::Conflicted:
        changed = true;
        break;
    }
  } else if (state.kind == Kind::Running && state.turn_id == turn_id) {
    state = TurnState::finished(turn_id, msg, end_unread);
    changed = true;
  }
  if (changed) notifier.bump();
}

// Finished entries stay, because a waiter may still need their checkpoint and ending message to
// scan the file. The waiters are woken after the lock is released, and interrupt_and_wait then
// finds its entry gone.
void TurnLifecycle::end_all() {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const auto& entry) { return entry.second.state.kind != Kind::Finished; });
  }
  notifier.bump();
}

// Returns a copy, so the caller can go on using it after the lock is released, though the live
// entry may have moved on by then.
std::optional<TurnEntry> turn_entry_snapshot(TurnLifecycle& lifecycle, const std::string& conversation_id) {
  return lifecycle.with_entries([&](auto& entries) -> std::optional<TurnEntry> {
    auto it = entries.find(conversation_id);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  });
}

// Pending and conflicted count as active too, so a turn whose start hasn't been seen yet already
// blocks a second one.
bool is_turn_active(TurnLifecycle& lifecycle, const std::string& conversation_id) {
  return lifecycle.with_entries([&](auto& entries) {
    auto it = entries.find(conversation_id);
    return it != entries.end() && it->second.state.kind != Kind::Finished;
  });
}

// Narrower than is_turn_active: a pending or conflicted entry is active but has no turn id that
// could be named here.
std::optional<RunningTurn> running_turn_of(TurnLifecycle& lifecycle, const std::string& conversation_id) {
  return lifecycle.with_entries([&](auto& entries) -> std::optional<RunningTurn> {
    auto it = entries.find(conversation_id);
    if (it == entries.end() || it->second.state.kind != Kind::Running) return std::nullopt;
    return RunningTurn{it->second.state.turn_id, it->second.seq};
  });
}

std::optional<TurnEntry> insert_turn_entry(std::map<std::string, TurnEntry>& entries,
                                           const std::string& conversation_id, TurnEntry entry) {
  auto it = entries.find(conversation_id);
  if (it == entries.end()) {
    entries.emplace(conversation_id, std::move(entry));
    return std::nullopt;
  }
  // The old entry is moved out before the slot is overwritten, so the caller can put it back.
  std::optional<TurnEntry> previous(std::move(it->second));
  it->second = std::move(entry);
  return previous;
}

void notify_turn_waiters(TurnLifecycle& lifecycle) { lifecycle.notifier.bump(); }

// The check and the insertion happen under one lock, so of two simultaneous submissions only one
// gets through. A finished entry is replaced and dropped here, so a caller that may need
// restore_pending_turn_entry must take its snapshot beforehand. Functions that lock for
// themselves, such as turn_entry_snapshot, must not be called inside this block, as the mutex
// isn't recursive.
Result<void> register_pending_turn(TurnLifecycle& lifecycle, const std::string& conversation_id,
                                   std::optional<ExpertRunContext> expert_context,
                                   std::optional<HistoryCheckpoint> checkpoint) {
  return lifecycle.with_entries([&](auto& entries) -> Result<void> {
    auto it = entries.find(conversation_id);
    if (it != entries.end() && it->second.state.kind != Kind::Finished) {
      return std::unexpected(std::string("A task is already active or its submission is unconfirmed"));
    }
    TurnEntry entry;
    entry.expert_context = std::move(expert_context);
    entry.checkpoint = std::move(checkpoint);
    entry.seq = lifecycle.take_seq();
    insert_turn_entry(entries, conversation_id, std::move(entry));
    notify_turn_waiters(lifecycle);
    return {};
  });
}

void restore_pending_turn_entry(TurnLifecycle& lifecycle, const std::string& conversation_id,
                                std::optional<TurnEntry> previous) {
  lifecycle.with_entries([&](auto& entries) {
    auto it = entries.find(conversation_id);
    // Once a start event has moved the entry on, the turn really exists and putting the old entry
    // back would lose track of it.
    if (it == entries.end() || it->second.state.kind != Kind::Pending) return;
    if (previous) {
      it->second = std::move(*previous);
    } else {
      entries.erase(it);
    }
    notify_turn_waiters(lifecycle);
  });
}

Result<bool> scan_history_after_task(HistoryScan& scan, const std::string& path, const Json& msg, bool same_kind) {
  const auto kind_of = [](const Json& value) -> const Json* {
    if (!value.is_object()) return nullptr;
    auto it = value.find("type");
    return it != value.end() && it->is_string() ? &*it : nullptr;
  };
  // Stays null when msg has no string type, and then a same_kind scan matches nothing.
  const Json* wanted_kind = kind_of(msg);
  const auto matches = [&](const Json& payload) {
    if (!same_kind) return json::json_equal(payload, msg);
    const Json* kind = kind_of(payload);
    return wanted_kind && kind && *kind == *wanted_kind;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Closes the descriptor on every return below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A file shorter than the place already reached can't be the same history grown longer, so the
  // offset means nothing any more.
  if (size < scan.offset) return std::unexpected(std::string("Conversation history was truncated during the task"));
  if (::lseek(fd, static_cast<off_t>(scan.offset), SEEK_SET) < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }

  // One line's values; false when the line is not whole yet (nothing of it is taken).
  auto take = [&](const std::string& text) -> Result<bool> {
    auto parsed = parse_json_values(text);
    if (parsed.end == LineValues::End::Incomplete) return false;
    if (parsed.end == LineValues::End::Error) {
      return std::unexpected("Invalid conversation history: " + parsed.error);
    }
    for (const auto& value : parsed.values) {
      // Records carrying debugSource count neither as the task's start nor as its end.
      if (!value.is_object() || value.contains("debugSource")) continue;
      auto type = value.find("type");
      if (type == value.end() || !type->is_string() || *type != "event_msg") continue;
      auto payload_it = value.find("payload");
      const Json payload = payload_it == value.end() ? Json() : *payload_it;
      if (payload.is_object()) {
        auto ptype = payload.find("type");
        if (ptype != payload.end() && ptype->is_string() && *ptype == "task_started") {
          // The flag lives in the scan, so a second start is caught even when a later call reads
          // it. Reading also goes on after a match, so a start that follows the end within the
          // same range is an error as well.
          if (scan.started) return std::unexpected(std::string("Another task started before the expert handoff"));
          scan.started = true;
        }
      }
      // Matches before the task's start are ignored, since they would belong to an earlier task.
      if (scan.started && matches(payload)) scan.found = true;
    }
    return true;
  };
  std::string line;
  // Fixed at the size seen above, so an engine that keeps writing can't hold the loop here; newer
  // bytes are left to the next scan.
  std::uint64_t left = size - scan.offset;
  char buffer[8192];
  while (left > 0) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    left -= static_cast<std::uint64_t>(n);
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      // A line may span several buffers, so its pieces gather here until the line end arrives.
      line.append(chunk.substr(0, lf));
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      if (!TRY(take(line))) return false;
      // Moves on only after the line was taken. From offset 100 in a file of 150 bytes, a line of
      // 30 bytes and its line end give 131; if the other 19 bytes are an unfinished record, the
      // next scan starts again at 131.
      scan.offset += line.size() + 1;
      line.clear();
    }
  }
  if (!line.empty()) {
    // A last line without its line end counts once it is whole.
    if (!TRY(take(line))) return false;
    // No line end is counted because none was read; when it arrives, the next scan sees it as an
    // empty line.
    scan.offset += line.size();
  }
  return scan.found;
}

Result<bool> scan_history_after_task(const std::string& path, std::uint64_t offset, const Json& msg, bool same_kind) {
  HistoryScan scan{offset};
  return scan_history_after_task(scan, path, msg, same_kind);
}

Result<void> interrupt_and_wait(MorvantaClient& client, const std::string& conversation_id,
                                const InterruptWaitOptions& options) {
  // One deadline covers the request, the wait for the lifecycle and the wait for the file
  // together.
  const auto deadline = Clock::now() + options.deadline;
  auto& lifecycle = client.lifecycle();
  if (client.is_closed()) return std::unexpected(std::string(kProcessClosed));
  // A task that has already finished needs no interrupt, but its record is still awaited in the
  // file below.
  if (is_turn_active(lifecycle, conversation_id)) {
    auto interrupted =
        client.send_request("interruptConversation", Json{{"conversationId", conversation_id}}, std::nullopt, deadline);
    if (!interrupted) {
      if (interrupted.error().kind == RequestError::Kind::TimedOut) return std::unexpected(std::string(kTimedOut));
      return std::unexpected(request_outcome(interrupted.error()));
    }
  }

  TurnEntry finished;
  for (;;) {
    // The version is read before the entry, so a change that lands between the two makes the wait
    // return at once instead of being missed.
    const auto seen = lifecycle.notifier.version();
    auto entry = turn_entry_snapshot(lifecycle, conversation_id);
    if (!entry) {
      // A turn that went with the engine never ends.
      if (client.is_closed()) return std::unexpected(std::string(kProcessClosed));
      return {};
    }
    if (entry->state.kind == Kind::Conflicted)
      return std::unexpected(std::string("Cannot safely identify the active task"));
    if (entry->state.kind == Kind::Finished) {
      finished = std::move(*entry);
      break;
    }
    if (!lifecycle.notifier.wait_changed_until(seen, deadline)) return std::unexpected(std::string(kTimedOut));
  }
  if (!finished.checkpoint) return std::unexpected(std::string("Task history checkpoint is missing"));

  const auto checkpoint = *finished.checkpoint;
  const Json msg = finished.state.msg;
  const bool same_kind = finished.state.end_unread;
  // The deadline bounds the wait for the engine to write, not our reading: a history that
  // already shows the end is never taken for a timeout however long reading it takes (a
  // scan reads no further than the file's size at its start, so it ends).
  HistoryScan scan{checkpoint.offset};
  for (;;) {
    auto scanned = scan_history_after_task(scan, checkpoint.path, msg, same_kind);
    if (!scanned) return std::unexpected(scanned.error());
    if (*scanned) break;
    // Gives up when another pause would reach the deadline: with 10 ms left and a 25 ms interval,
    // no further scan is made.
    if (Clock::now() + options.rescan_interval >= deadline) {
      std::this_thread::sleep_until(deadline);
      return std::unexpected(std::string(kTimedOut));
    }
    std::this_thread::sleep_for(options.rescan_interval);
  }
  auto now = turn_entry_snapshot(lifecycle, conversation_id);
  // A new submission takes a new seq, so a differing number means that the end found belongs to a
  // turn since replaced.
  if (!now || now->seq != finished.seq || now->state.kind != Kind::Finished) {
    return std::unexpected(std::string("The active task changed while waiting for its history"));
  }
  return {};
}

}  // namespace velquor::morvanta
