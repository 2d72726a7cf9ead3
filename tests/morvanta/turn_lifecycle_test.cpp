// The turn lifecycle's transitions as one table, the pending submission and its restore,
// and interrupt_and_wait against real rollout files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "morvanta/client.hpp"
#include "morvanta/turn_lifecycle.hpp"
#include "morvanta/pipe_engine.hpp"
#include "support/temp_dir.hpp"

namespace velquor::morvanta {
namespace {

using Kind = TurnState::Kind;
using namespace std::chrono_literals;

// Drives a conversation's turn entry through submission, start, ending and restore, then checks
// how interrupt_and_wait uses that entry together with the history file. An entry holds a state, a
// seq and a checkpoint, which is a file path with a byte offset. Events on an existing entry
// change its state alone, an accepted submission brings a new seq and checkpoint, and a waiter
// that meets another seq gives up. The wait fixture writes the file and sets the entry itself, so
// each test decides what the wait sees; where timing matters, a second thread appends records or
// speaks as the engine.
struct Before {
  // When false, no entry is inserted and state is not looked at.
  bool exists;
  TurnState state;
};

// Flattens an entry to the text used in the table's after column, for instance
// finished(a,task_complete). A finished state needs a JSON object as its msg, since value() throws
// on other kinds.
std::string describe(const std::optional<TurnEntry>& entry) {
  if (!entry) return "none";
  switch (entry->state.kind) {
    case Kind::Pending:
      return "pending";
    case Kind::Running:
      return "running(" + entry->state.turn_id + ")";
    case Kind::Finished:
      return "finished(" + entry->state.turn_id + "," + entry->state.msg.value("type", "") + ")";
    case Kind::Conflicted:
      return "conflicted";
  }
  return "?";
}

TEST(TurnLifecycleTest, TransitionTable) {
  const Json complete = {{"type", "task_complete"}};
  const Json aborted = {{"type", "turn_aborted"}};
  // The order matters: the last check of the loop takes each cause up to Aborted as an event, so
  // the three events have to stay first.
  enum class Cause { Started, Complete, Aborted, Submit, RestoreNone, RestoreFinished };
  struct Row {
    const char* name;
    Before before;
    Cause cause;
    const char* turn;
    const char* after;
    // Tells whether the notifier's version moves, which does not simply follow the state: an
    // ending with no entry creates a pending one silently, while a start on a conflicted entry
    // notifies though it stays conflicted.
    bool notified;
    // Compared only when an entry exists both before and after, so it has no effect in rows that
    // begin or end with none.
    bool same_seq;  // the entry keeps its seq (when it existed)
  };
  const auto none = Before{false, {}};
  const auto pending = Before{true, TurnState::pending()};
  const auto running_a = Before{true, TurnState::running("a")};
  const auto finished_a = Before{true, TurnState::finished("a", complete)};
  const auto conflicted = Before{true, TurnState::conflicted()};
  // A start with a second turn id gives conflicted, even after the first turn has finished, and no
  // cause tried on a conflicted entry leads out of it. The first ending wins: an abort after
  // task_complete changes nothing. A submission is accepted over no entry or a finished one. A
  // restore acts on a pending entry and leaves a running one alone, so it cannot wipe out a turn
  // that started in the meantime.
  const Row rows[] = {
      {"started on none", none, Cause::Started, "a", "running(a)", true, true},
      {"complete on none leaves pending", none, Cause::Complete, "a", "pending", false, true},
      {"aborted on none leaves pending", none, Cause::Aborted, "a", "pending", false, true},
      {"started on pending", pending, Cause::Started, "a", "running(a)", true, true},
      {"started again", running_a, Cause::Started, "a", "running(a)", false, true},
      {"late started", finished_a, Cause::Started, "a", "finished(a,task_complete)", false, true},
      {"other started while running", running_a, Cause::Started, "b", "conflicted", true, true},
      {"other started after finish", finished_a, Cause::Started, "b", "conflicted", true, true},
      {"started on conflicted", conflicted, Cause::Started, "c", "conflicted", true, true},
      {"complete of running turn", running_a, Cause::Complete, "a", "finished(a,task_complete)", true, true},
      {"aborted of running turn", running_a, Cause::Aborted, "a", "finished(a,turn_aborted)", true, true},
      {"complete of another turn", running_a, Cause::Complete, "b", "running(a)", false, true},
      {"complete on pending", pending, Cause::Complete, "a", "pending", false, true},
      {"complete on finished", finished_a, Cause::Aborted, "a", "finished(a,task_complete)", false, true},
      {"complete on conflicted", conflicted, Cause::Complete, "a", "conflicted", false, true},
      {"submit on none", none, Cause::Submit, "", "pending", true, false},
      {"submit on finished", finished_a, Cause::Submit, "", "pending", true, false},
      {"submit on pending refused", pending, Cause::Submit, "", "pending", false, true},
      {"submit on running refused", running_a, Cause::Submit, "", "running(a)", false, true},
      {"submit on conflicted refused", conflicted, Cause::Submit, "", "conflicted", false, true},
      {"restore pending to none", pending, Cause::RestoreNone, "", "none", true, true},
      {"restore pending to previous", pending, Cause::RestoreFinished, "", "finished(p,task_complete)", true, false},
      {"restore leaves running alone", running_a, Cause::RestoreNone, "", "running(a)", false, true},
      {"restore on none", none, Cause::RestoreFinished, "", "none", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TurnLifecycle lifecycle;
    const std::string conv = "c1";
    std::uint64_t seq_before = 0;
    if (row.before.exists) {
      // Puts the state in place directly instead of through earlier events, so a row depends only
      // on the transition it names. take_seq is called inside the callback, so it must stay
      // callable while with_entries runs.
      lifecycle.with_entries([&](auto& entries) {
        TurnEntry entry;
        entry.state = row.before.state;
        entry.seq = seq_before = lifecycle.take_seq();
        // Offset 7 here and 9 in the submission below tell an untouched checkpoint from a replaced
        // one.
        entry.checkpoint = HistoryCheckpoint{"/r", 7};
        insert_turn_entry(entries, conv, entry);
      });
    }
    // Read once the entry is in place, so that only the cause can move it.
    const auto version = lifecycle.notifier.version();
    // A default-made expected<void> holds success, so the value means something only in Submit
    // rows, where it is assigned.
    std::expected<void, std::string> submitted;
    switch (row.cause) {
      case Cause::Started:
        lifecycle.apply_event(conv, TaskEvent::Started, row.turn, {{"type", "task_started"}});
        break;
      case Cause::Complete:
        lifecycle.apply_event(conv, TaskEvent::Complete, row.turn, complete);
        break;
      case Cause::Aborted:
        lifecycle.apply_event(conv, TaskEvent::Aborted, row.turn, aborted);
        break;
      case Cause::Submit:
        submitted = register_pending_turn(lifecycle, conv, std::nullopt, HistoryCheckpoint{"/r", 9});
        break;
      case Cause::RestoreNone:
        restore_pending_turn_entry(lifecycle, conv, std::nullopt);
        break;
      case Cause::RestoreFinished: {
        TurnEntry previous;
        previous.state = TurnState::finished("p", complete);
        // Gives the previous entry a seq of its own; the row expects that the restored entry does
        // not keep the pending one's.
        previous.seq = 999;
        restore_pending_turn_entry(lifecycle, conv, previous);
        break;
      }
    }
    const auto after = turn_entry_snapshot(lifecycle, conv);
    EXPECT_EQ(describe(after), row.after);
    EXPECT_EQ(lifecycle.notifier.version() != version, row.notified);
    if (row.before.exists && after) {
      EXPECT_EQ(after->seq == seq_before, row.same_seq);
    }
    if (row.cause == Cause::Submit) {
      // In these rows the accepted submissions are the ones that notify, so one column serves both
      // checks.
      EXPECT_EQ(submitted.has_value(), row.notified);
      if (!submitted) {
        EXPECT_EQ(submitted.error(), "A task is already active or its submission is unconfirmed");
      }
      if (submitted) {
        EXPECT_EQ(after->checkpoint, (HistoryCheckpoint{"/r", 9}));
      }
    }
    if (row.before.exists && after && row.cause <= Cause::Aborted) {
      EXPECT_EQ(after->checkpoint, (HistoryCheckpoint{"/r", 7})) << "event transitions change only the state";
    }
  }
}

TEST(TurnLifecycleTest, QueriesFollowTheState) {
  TurnLifecycle lifecycle;
  EXPECT_FALSE(is_turn_active(lifecycle, "c"));
  ASSERT_TRUE(register_pending_turn(lifecycle, "c", std::nullopt, std::nullopt));
  // A submission counts as active before any turn id is known, so a pending entry is active and
  // yet has no running turn.
  EXPECT_TRUE(is_turn_active(lifecycle, "c"));
  EXPECT_FALSE(running_turn_of(lifecycle, "c"));
  lifecycle.apply_event("c", TaskEvent::Started, "t1", {});
  const auto running = running_turn_of(lifecycle, "c");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->turn_id, "t1");
  // The running turn carries the seq of its entry, which is what changes when a new submission
  // replaces that entry.
  EXPECT_EQ(running->entry_seq, turn_entry_snapshot(lifecycle, "c")->seq);
  lifecycle.apply_event("c", TaskEvent::Complete, "t1", {{"type", "task_complete"}});
  EXPECT_FALSE(is_turn_active(lifecycle, "c"));
  EXPECT_FALSE(running_turn_of(lifecycle, "c"));
}

// A client over pipes whose engine answers every call with {}.
class InterruptAndWaitTest : public ::testing::Test {
 protected:
  // Appends unless told to truncate. The temporary stream closes at the end of the statement, so
  // the bytes are in the file when this returns.
  void write(const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream(path_, std::ios::binary | mode) << text;
  }
  // Gives c1 a finished turn t1 without any events, with a fresh seq on each call. A second call
  // therefore looks like another task to a wait in progress. An empty checkpoint leaves no place
  // in the history to scan from.
  void finished_entry(std::optional<HistoryCheckpoint> checkpoint, const Json& msg) {
    client_.lifecycle().with_entries([&](auto& entries) {
      TurnEntry entry;
      entry.state = TurnState::finished("t1", msg);
      entry.seq = client_.lifecycle().take_seq();
      entry.checkpoint = std::move(checkpoint);
      insert_turn_entry(entries, "c1", entry);
    });
  }
  std::expected<void, std::string> wait(std::chrono::milliseconds deadline = 400ms) {
    return interrupt_and_wait(client_, "c1", InterruptWaitOptions{deadline, 10ms});
  }

  // The order of these members matters: path_ is built from dir_, and client_ refers into engine_.
  // Destruction runs in reverse, so the engine is torn down before the folder object.
  velquor::testing::TempDir dir_;
  std::string path_ = (dir_.path() / "rollout.jsonl").string();
  testing::PipeEngine engine_{testing::answer_empty};
  MorvantaClient& client_ = *engine_.client;
  // This is the message the file has to show. It equals the payload in ended_ although the members
  // are written in another order, since comparing JSON objects ignores order.
  const Json complete_ = {{"last_agent_message", "done"}, {"type", "task_complete"}};
  // Plays the history from before the task. It is 47 bytes with its line end, so a checkpoint at
  // its size points to the first byte written after it.
  const std::string prefix_ = "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/w\"}}\n";
  const std::string started_ = R"({"type":"event_msg","payload":{"type":"task_started"}})"
                               "\n";
  const std::string ended_ = R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":"done"}})"
                             "\n";
};

TEST_F(InterruptAndWaitTest, OutcomesAgainstTheRolloutFile) {
  struct Case {
    const char* name;
    std::string file;  // whole content; the checkpoint is after the prefix
    std::string appended_later;
    const char* error;  // nullptr: success
  };
  const std::string host_copy =
      R"({"debugSource":"velquor_host","type":"event_msg","payload":{"type":"task_complete","last_agent_message":"done"}})"
      "\n";
  // An ending counts only after the task's start, and a second start is an error even behind a
  // matching ending. The cut row begins with 20 bytes of the ending, which must be waited for and
  // not reported as broken, unlike a bad line that has its line end. In the truncated row the file
  // has 3 bytes, fewer than the checkpoint's 47.
  const Case cases[] = {
      {"terminal record present", prefix_ + started_ + ended_, "", nullptr},
      {"terminal record written later", prefix_ + started_, ended_, nullptr},
      {"cut last line, completed later", prefix_ + started_ + ended_.substr(0, 20), ended_.substr(20), nullptr},
      {"never written", prefix_ + started_, "",
       "Timed out waiting for the task and its history to stop; no skills were changed"},
      {"only a host copy", prefix_ + started_ + host_copy, "",
       "Timed out waiting for the task and its history to stop; no skills were changed"},
      {"record before the task start", prefix_ + ended_ + started_, "",
       "Timed out waiting for the task and its history to stop; no skills were changed"},
      {"second task start", prefix_ + started_ + ended_ + started_, "",
       "Another task started before the expert handoff"},
      {"truncated history", "{}\n", "", "Conversation history was truncated during the task"},
      {"broken line", prefix_ + started_ + "{not json}\n" + ended_, "", "Invalid conversation history: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file, std::ios::trunc);
    finished_entry(HistoryCheckpoint{path_, prefix_.size()}, complete_);
    std::thread later;
    if (!c.appended_later.empty()) {
      later = std::thread([&] {
        // Gives the wait time to scan the unfinished file before the rest arrives.
        std::this_thread::sleep_for(60ms);
        write(c.appended_later);
      });
    }
    // A success ends as soon as the record shows up, so it gets a long deadline.
    auto result = wait(c.error ? 400ms : 5000ms);
    // Joined before the checks, because a failed ASSERT returns at once and destroying a thread
    // that is still joinable ends the program.
    if (later.joinable()) later.join();
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
  }
}

// The deadline is for the engine's writing: a history that already shows the end counts
// however long reading it takes (a reply of a few MiB before the end, no time at all).
TEST_F(InterruptAndWaitTest, AHistoryThatShowsTheEndCountsHoweverLongItTakesToRead) {
  const std::string reply =
      Json{{"type", "event_msg"}, {"payload", {{"type", "agent_message"}, {"message", std::string(4 << 20, 'y')}}}}
          .dump() +
      "\n";
  write(prefix_ + started_ + reply + ended_, std::ios::trunc);
  finished_entry(HistoryCheckpoint{path_, prefix_.size()}, complete_);
  // The message before the ending is 4194304 bytes long. With no time allowed at all, success
  // means the scan ran through it to the end without giving up on the deadline partway.
  auto result = wait(0ms);
  EXPECT_TRUE(result.has_value()) << result.error();
}

// Each scan goes on where the one before stopped: what it took is not read again, an
// unfinished last line is, and the file may not shrink below what was taken.
TEST_F(InterruptAndWaitTest, EachScanOfAGrowingHistoryGoesOnWhereTheLastStopped) {
  write(prefix_ + started_, std::ios::trunc);
  // Starts at 47, right behind the prefix. The same object goes into each call, which is how the
  // offset and the start already seen carry over.
  HistoryScan scan{prefix_.size()};
  auto first = scan_history_after_task(scan, path_, complete_);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(*first);
  EXPECT_TRUE(scan.started);
  // 47 + 55 = 102: the start record was taken together with its line end.
  EXPECT_EQ(scan.offset, prefix_.size() + started_.size());

  // The file now has 132 bytes while the offset must stay at 102, so that a later call reads this
  // record from its first byte.
  write(ended_.substr(0, 30));
  auto cut = scan_history_after_task(scan, path_, complete_);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_FALSE(*cut);
  EXPECT_EQ(scan.offset, prefix_.size() + started_.size()) << "an unfinished line is not taken";

  // The lines already taken are not read again: spoiling them in place changes nothing.
  {
    // Opening for both reading and writing keeps the content. The 54 bytes before the line end are
    // overwritten, so the length stays the same and the file does not count as truncated; parsing
    // them again would fail on the '#' characters.
    std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(prefix_.size()));
    file << std::string(started_.size() - 1, '#');
  }
  write(ended_.substr(30));
  auto whole = scan_history_after_task(scan, path_, complete_);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_TRUE(*whole);
  // The ending adds 84 bytes, so the offset moves from 102 to 186, the whole file.
  EXPECT_EQ(scan.offset, std::filesystem::file_size(path_));

  // The only start in this call's new bytes, yet the second one for the scan, which remembers the
  // first from an earlier call.
  write(started_);
  EXPECT_EQ(scan_history_after_task(scan, path_, complete_).error(), "Another task started before the expert handoff");

  write(prefix_, std::ios::trunc);
  // Offset 48 in a file of 47 bytes: one byte too few is enough to count as truncated.
  HistoryScan beyond{prefix_.size() + 1};
  EXPECT_EQ(scan_history_after_task(beyond, path_, complete_).error(),
            "Conversation history was truncated during the task");
}

TEST_F(InterruptAndWaitTest, NumberKindsMustMatchForTheRecordToCount) {
  // Json's own == takes 1 and 1.0 as equal, so the search for the record has to compare the kinds
  // of numbers as well.
  const Json with_integer = {{"n", 1}, {"type", "task_complete"}};
  write(prefix_ + started_ +
            R"({"type":"event_msg","payload":{"type":"task_complete","n":1.0}})"
            "\n",
        std::ios::trunc);
  finished_entry(HistoryCheckpoint{path_, prefix_.size()}, with_integer);
  EXPECT_FALSE(wait(150ms).has_value());
}

TEST_F(InterruptAndWaitTest, StateOfTheEntryDecidesBeforeTheFile) {
  EXPECT_TRUE(wait().has_value()) << "no entry: nothing to wait for";
  finished_entry(std::nullopt, complete_);
  EXPECT_EQ(wait().error(), "Task history checkpoint is missing");
  // A start for "other" on top of the finished t1 makes the entry conflicted, so the wait has no
  // single turn whose end it could look for.
  client_.lifecycle().apply_event("c1", TaskEvent::Started, "other", {});
  EXPECT_EQ(wait().error(), "Cannot safely identify the active task");
  ASSERT_TRUE(engine_.wait_received(1));
  // The id of 1 on the first line also shows that the two waits before sent nothing to the engine.
  EXPECT_EQ(engine_.received()[0], R"({"id":1,"method":"interruptConversation","params":{"conversationId":"c1"}})")
      << "an active (conflicted) conversation is interrupted first";
}

TEST_F(InterruptAndWaitTest, ARunningTurnIsInterruptedAndItsEndAwaited) {
  write(prefix_ + started_, std::ios::trunc);
  // Takes the usual path of submission and then start. The checkpoint given here stays on the
  // entry through the events and marks where the scan begins.
  ASSERT_TRUE(register_pending_turn(client_.lifecycle(), "c1", std::nullopt, HistoryCheckpoint{path_, prefix_.size()}));
  client_.lifecycle().apply_event("c1", TaskEvent::Started, "t1", {});
  // The engine answers the interrupt, writes the terminal record and then sends the event.
  const Json aborted = {{"reason", "interrupted"}, {"type", "turn_aborted"}};
  std::thread engine([&] {
    ASSERT_TRUE(engine_.wait_received(1));
    std::this_thread::sleep_for(30ms);
    // The record is in the file before the event goes out. Both carry the same value, because the
    // wait searches the file for the message the entry was finished with.
    write(Json{{"type", "event_msg"}, {"payload", aborted}}.dump() + "\n");
    engine_.say_line(Json{{"method", "morvanta/event/turn_aborted"},
                          {"params", {{"conversationId", "c1"}, {"id", "t1"}, {"msg", aborted}}}}
                         .dump());
  });
  auto result = wait(3000ms);
  engine.join();
  EXPECT_TRUE(result.has_value()) << result.error();
  // The test never finishes this entry itself, so the message must have come in through the pipe
  // and the client.
  EXPECT_EQ(turn_entry_snapshot(client_.lifecycle(), "c1")->state.msg, aborted);
}

TEST_F(InterruptAndWaitTest, ANewEntryWhileScanningIsReported) {
  write(prefix_ + started_, std::ios::trunc);
  finished_entry(HistoryCheckpoint{path_, prefix_.size()}, complete_);
  std::thread replace([&] {
    std::this_thread::sleep_for(60ms);
    // State and checkpoint are the same as before, so only the new seq tells the wait that its
    // entry is gone. The ending is written after the swap, so that no scan can succeed before it.
    finished_entry(HistoryCheckpoint{path_, prefix_.size()}, complete_);  // a new seq
    write(ended_);
  });
  auto result = wait(5000ms);
  replace.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The active task changed while waiting for its history");
}

}  // namespace
}  // namespace velquor::morvanta
