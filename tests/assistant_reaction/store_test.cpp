// The reaction store file: reading, the four operations, a damaged file that stays as it is,
// a failed replace, and saves killed at every file step.
#include "commands/assistant_reaction/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/kill_at_stop.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::assistant_reaction {
namespace {

// Binary mode keeps the bytes as they are on disk, so exact comparisons hold. A file that cannot
// be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "session/message=kind@time ..." in key order; an empty session shows as "session/".
std::string summary(const AssistantReactionFile& file) {
  std::string out;
  for (const auto& [session, s] : file.sessions) {
    if (s.messages.empty()) out += (out.empty() ? "" : " ") + session + "/";
    for (const auto& [message, entry] : s.messages) {
      out += (out.empty() ? "" : " ") + session + "/" + message + "=" + std::string(reaction_name(entry.reaction)) +
             "@" + std::to_string(entry.updated_at);
    }
  }
  return out;
}

// Gives each test its own temporary folder. The "Velquor" folder inside it does not exist at the
// start, so a test begins without a store until it writes one or an operation creates it.
class ReactionStore : public ::testing::Test {
 protected:
  // Goes around the store's own writer, so a test can plant damaged or hand-written text. The
  // temporary stream closes at the end of the statement, which puts the bytes in the file before
  // the next read.
  void write_store(const std::string& text) {
    fs::create_directories(state_.path.parent_path());
    std::ofstream(state_.path, std::ios::binary) << text;
  }
  // Folds success and failure into one string, so a table can hold both kinds of outcome in one
  // column.
  std::string listed() {
    auto file = list_reactions(state_);
    return file ? summary(*file) : "ERR:" + file.error();
  }
  // Has to stay above state_, whose initializer uses it; members are initialized in the order they
  // are declared.
  testing::TempDir dir_;
  AssistantReactionState state_{dir_ / "Velquor" / "assistant-reactions.json"};
};

TEST_F(ReactionStore, ReadingTable) {
  struct Case {
    const char* name;
    const char* text;
    const char* outcome;  // summary, or "ERR:" and the start of the parse reason
  };
  // Unknown members are skipped even when they repeat inside, and repeated session or message ids
  // are settled by the last one. A repeated known field is an error instead, even when both values
  // are equal. In the repeated ids case the second "s" replaces the whole first one, leaving
  // like@3.
  const Case cases[] = {
      {"blank", " \n\t\r\n ", ""},
      {"empty object", "{}", ""},
      {"no messages member", R"({"sessions":{"s":{}}})", "s/"},
      {"no time reads as 0", R"({"sessions":{"s":{"messages":{"m":{"reaction":"like"}}}}})", "s/m=like@0"},
      {"unknown members",
       R"({"v":[{"sessions":1,"sessions":2}],"sessions":{"s":{"x":{},"messages":{"m":{"reaction":"dislike","updatedAt":7,"y":null}}}}})",
       "s/m=dislike@7"},
      {"repeated ids: the last wins",
       R"({"sessions":{"s":{"messages":{"m":{"reaction":"like"},"m":{"reaction":"dislike","updatedAt":2}}},"s":{"messages":{"m":{"reaction":"like","updatedAt":3}}}}})",
       "s/m=like@3"},
      {"no reaction", R"({"sessions":{"s":{"messages":{"m":{"updatedAt":1}}}}})", "ERR:missing field `reaction`"},
      {"unknown reaction", R"({"sessions":{"s":{"messages":{"m":{"reaction":"love"}}}}})",
       "ERR:unknown variant `love`"},
      {"reaction not a string", R"({"sessions":{"s":{"messages":{"m":{"reaction":1}}}}})",
       "ERR:invalid type: integer `1`"},
      {"repeated reaction", R"({"sessions":{"s":{"messages":{"m":{"reaction":"like","reaction":"like"}}}}})",
       "ERR:duplicate field `reaction`"},
      {"repeated messages", R"({"sessions":{"s":{"messages":{},"messages":{}}}})", "ERR:duplicate field `messages`"},
      {"repeated sessions", R"({"sessions":{},"sessions":{}})", "ERR:duplicate field `sessions`"},
      {"negative time", R"({"sessions":{"s":{"messages":{"m":{"reaction":"like","updatedAt":-1}}}}})",
       "ERR:invalid value: integer `-1`"},
      {"fractional time", R"({"sessions":{"s":{"messages":{"m":{"reaction":"like","updatedAt":1.0}}}}})",
       "ERR:invalid type: floating point"},
      {"sessions not a map", R"({"sessions":[]})", "ERR:invalid type: sequence"},
      {"not JSON", "{sessions", "ERR:"},
      {"text after the value", "{} x", "ERR:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_store(c.text);
    const std::string outcome = listed();
    const std::string expected = c.outcome;
    if (expected.starts_with("ERR:")) {
      const std::string prefix = "ERR:Failed to parse assistant reaction metadata " + state_.path.string() + ": ";
      // Stops the test here because substr below throws when the outcome is shorter than the
      // prefix.
      ASSERT_TRUE(outcome.starts_with(prefix)) << outcome;
      // substr(4) drops "ERR:" from the expected text. Where nothing follows it, as in the last
      // two cases, the check accepts any reason after the prefix.
      EXPECT_TRUE(outcome.substr(prefix.size()).starts_with(expected.substr(4))) << outcome;
    } else {
      EXPECT_EQ(outcome, expected);
    }
  }
}

TEST_F(ReactionStore, UnreadableFilesAreReadFailures) {
  fs::create_directories(state_.path);  // a folder where the file belongs
  EXPECT_TRUE(listed().starts_with("ERR:Failed to read assistant reaction metadata " + state_.path.string() + ": "));
  // remove deletes a folder only when it is empty, which this one is. It has to go before
  // write_store can put a file at the same path.
  fs::remove(state_.path);
  // The byte 0xff cannot occur in UTF-8. The text is refused as a read failure before it is
  // parsed, so the message differs from the parse errors above.
  write_store("{\"sessions\":{\"\xff\":{}}}");
  EXPECT_EQ(listed(), "ERR:Failed to read assistant reaction metadata " + state_.path.string() +
                          ": stream did not contain valid UTF-8");
}

// Also pins the trimming of ids: " s1\t" and "s1" reach the same session, " m1 " and "m1" the same
// message. Without it the second set would add an entry instead of replacing the first.
TEST_F(ReactionStore, OperationsKeepOneEntryPerMessageAndNoEmptySession) {
  EXPECT_EQ(listed(), "");
  EXPECT_FALSE(fs::exists(state_.path)) << "listing creates no file";

  ASSERT_TRUE(set_reaction(state_, " s1\t", "m1", AssistantReactionKind::like));
  auto first = list_reactions(state_);
  ASSERT_TRUE(first);
  const std::uint64_t liked_at = first->sessions.at("s1").messages.at("m1").updated_at;
  EXPECT_GT(liked_at, 0u);
  // The pause lets the strict comparison of the two times hold even when the clock is kept in
  // whole milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(set_reaction(state_, "s1", " m1 ", AssistantReactionKind::dislike));
  ASSERT_TRUE(set_reaction(state_, "s1", "m2", AssistantReactionKind::like));
  auto second = list_reactions(state_);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->sessions.size(), 1u);
  const auto& m1 = second->sessions.at("s1").messages.at("m1");
  EXPECT_EQ(m1.reaction, AssistantReactionKind::dislike);
  EXPECT_GT(m1.updated_at, liked_at);

  // Clearing one of two keeps the session; clearing the last removes it.
  ASSERT_TRUE(clear_reaction(state_, "s1", "m1"));
  const std::string left = listed();
  // The time is not known in advance, so only the part up to "@" is compared. The summary puts a
  // space between entries, so finding none means a single entry is left.
  EXPECT_TRUE(left.starts_with("s1/m2=like@") && left.find(' ') == std::string::npos) << left;
  ASSERT_TRUE(clear_reaction(state_, "s1", "m2"));
  EXPECT_EQ(read_all(state_.path), "{\n  \"sessions\": {}\n}");

  // A hand-written empty session goes with any clear of it; delete drops a whole session.
  write_store(R"({"sessions":{"e":{"messages":{}},"k":{"messages":{"m":{"reaction":"like","updatedAt":5}}}}})");
  // The message does not exist, yet the clear succeeds and the empty session "e" disappears.
  // Session "k" keeps its reaction and its time.
  ASSERT_TRUE(clear_reaction(state_, "e", "not-there"));
  EXPECT_EQ(listed(), "k/m=like@5");
  ASSERT_TRUE(delete_session_reactions(state_, "k"));
  EXPECT_EQ(listed(), "");
}

TEST_F(ReactionStore, TheFileIsWrittenIndentedWithoutATrailingNewline) {
  AssistantReactionFile file;
  // A fixed time instead of the clock makes it possible to compare the whole file byte for byte.
  file.sessions["s"].messages["m"] = {AssistantReactionKind::dislike, 42};
  ASSERT_TRUE(write_assistant_reaction_file(state_.path, file));
  EXPECT_EQ(read_all(state_.path),
            "{\n  \"sessions\": {\n    \"s\": {\n      \"messages\": {\n        \"m\": {\n          \"reaction\": "
            "\"dislike\",\n          \"updatedAt\": 42\n        }\n      }\n    }\n  }\n}");
}

TEST_F(ReactionStore, ChangesWithoutAFileCreateAnEmptyStore) {
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one initializer list.
  for (const auto& change : {+[](AssistantReactionState& s) { return clear_reaction(s, "a", "b"); },
                             +[](AssistantReactionState& s) { return delete_session_reactions(s, "a"); }}) {
    // Runs for each operation, because the first one leaves a store behind that the second would
    // otherwise find.
    fs::remove_all(dir_.path() / "Velquor");
    ASSERT_TRUE(change(state_));
    EXPECT_EQ(read_all(state_.path), "{\n  \"sessions\": {}\n}");
  }
}

TEST_F(ReactionStore, BlankIdsAreRefusedBeforeTheFileIsTouched) {
  write_store("not json");  // any read would fail
  // Both ids are blank here, and the session is the one reported, which fixes the order of the
  // checks.
  EXPECT_EQ(set_reaction(state_, " \t", "", AssistantReactionKind::like).error(), "sessionId is required");
  // These three bytes are U+3000, the ideographic space, so blank covers more than ASCII white
  // space.
  EXPECT_EQ(set_reaction(state_, "s", "\xe3\x80\x80", AssistantReactionKind::like).error(), "messageId is required");
  EXPECT_EQ(clear_reaction(state_, "s", " ").error(), "messageId is required");
  EXPECT_EQ(delete_session_reactions(state_, "\n").error(), "sessionId is required");
  EXPECT_EQ(read_all(state_.path), "not json");
}

// A single bad entry makes the whole file unreadable for each operation. The changing ones must
// stop at the read: writing a fresh store over the file would lose whatever could still be rescued
// from it by hand.
TEST_F(ReactionStore, ADamagedFileFailsEveryCommandAndStaysAsItIs) {
  const std::string damaged = R"({"sessions":{"s":{"messages":{"m":{"updatedAt":1}}}}})";
  write_store(damaged);
  const std::string error =
      "Failed to parse assistant reaction metadata " + state_.path.string() + ": missing field `reaction`";
  EXPECT_EQ(list_reactions(state_).error(), error);
  EXPECT_EQ(set_reaction(state_, "s", "m", AssistantReactionKind::like).error(), error);
  EXPECT_EQ(clear_reaction(state_, "s", "m").error(), error);
  EXPECT_EQ(delete_session_reactions(state_, "s").error(), error);
  EXPECT_EQ(read_all(state_.path), damaged);
}

TEST_F(ReactionStore, AFailedReplaceKeepsTheOldStoreAndLeavesNoTemporaryFile) {
  // A folder with content at the store's path: the rename over it fails.
  fs::create_directories(state_.path / "inside");
  const auto failed = set_reaction(state_, "s", "m", AssistantReactionKind::like);
  ASSERT_FALSE(failed);
  // The read already refuses a folder; a write straight away shows the replace text.
  AssistantReactionFile file;
  // Calling the writer directly skips the read, so the save gets as far as the rename.
  const auto replaced = write_assistant_reaction_file(state_.path, file);
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(
      replaced.error().starts_with("Failed to replace assistant reaction metadata " + state_.path.string() + ": "))
      << replaced.error();
  EXPECT_TRUE(fs::is_directory(state_.path / "inside"));
  // The temporary file lies next to the store under the same name plus ".tmp", and a failed rename
  // must clean it up.
  EXPECT_FALSE(fs::exists(state_.path.string() + ".tmp"));

  // A folder that cannot be created.
  AssistantReactionState blocked{dir_ / "file" / "Velquor" / "assistant-reactions.json"};
  // A regular file stands where a parent folder is needed, so no folder can be made below it. The
  // expected message is the one for creating the folder, not the one for reading.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_TRUE(set_reaction(blocked, "s", "m", AssistantReactionKind::like)
                  .error()
                  .starts_with("Failed to create assistant reaction metadata directory " +
                               (dir_ / "file" / "Velquor").string() + ": "));
}

// Every step of a save, killed before and after it: the next start reads the old reactions
// or the new ones.
TEST_F(ReactionStore, ASaveKilledAtAnyStepLeavesTheOldOrTheNewStore) {
  // The new store keeps the old entry and adds one. Comparing whole stores then tells old, new and
  // anything half written apart.
  AssistantReactionFile old_store, new_store;
  old_store.sessions["s"].messages["m1"] = {AssistantReactionKind::like, 1};
  new_store = old_store;
  new_store.sessions["s"].messages["m2"] = {AssistantReactionKind::dislike, 2};
  // The order matters: the check below relies on rename having index 5 and on the folder sync
  // coming after it.
  const utils::ReplaceStep steps[] = {utils::ReplaceStep::create_directories,
                                      utils::ReplaceStep::create_temp,
                                      utils::ReplaceStep::write,
                                      utils::ReplaceStep::flush,
                                      utils::ReplaceStep::close,
                                      utils::ReplaceStep::rename,
                                      utils::ReplaceStep::sync_directory};
  for (const bool first_save : {true, false}) {
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      for (const bool after : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (first_save ? "first save" : "replacing a store") << ": killed "
                                          << (after ? "after" : "before") << " step " << i);
        // Clears the store and any temporary file of the previous round, so each of the 28
        // combinations starts from a known state.
        fs::remove_all(dir_.path() / "Velquor");
        if (!first_save) {
          ASSERT_TRUE(write_assistant_reaction_file(state_.path, old_store));
        }
        ASSERT_TRUE(testing::run_and_kill([&] {
          (void)write_assistant_reaction_file(state_.path, new_store, [&](utils::ReplaceStep step, bool now_after) {
            // The save reports each step twice, before and after it. Stopping on the chosen one
            // holds the process at exactly that point, where it can be killed.
            if (step == steps[i] && now_after == after) ::raise(SIGSTOP);
          });
        }));
        auto read = read_assistant_reaction_file(state_.path);
        ASSERT_TRUE(read) << read.error();
        // The rename is the moment the new store counts. Killed before it (i = 5, after = false)
        // the old content must be read; killed after it, or around the folder sync (i = 6), the
        // new one.
        const bool committed = i > 5 || (i == 5 && after);
        if (committed) {
          EXPECT_EQ(*read, new_store);
        } else {
          // On a first save there is nothing to fall back to, and the missing file reads as an
          // empty store instead of an error.
          EXPECT_EQ(*read, first_save ? AssistantReactionFile{} : old_store);
        }
        // The store goes on: a stale temporary file is truncated and reused.
        ASSERT_TRUE(set_reaction(state_, "s", "m3", AssistantReactionKind::like));
        EXPECT_EQ(read_assistant_reaction_file(state_.path)->sessions.at("s").messages.count("m3"), 1u);
      }
    }
  }
}

}  // namespace
}  // namespace velquor::commands::assistant_reaction
