/*
 * Checks loading, saving, recovering and retiring histories on a real directory tree. Each session
 * has a folder under the root, named by the SHA-256 of its id, with the history in session.json. A
 * load returns an error, no history or a history; when session.json is absent it also looks
 * through staging folders left by an interrupted save and puts the best copy in place. Retiring
 * moves the whole folder below "deleted". Callers who read, change and save a history must hold
 * the store's lock across all three steps.
 */
#include "expert_history/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "expert_history/staged_write.hpp"
#include "history_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "utils/sha256.hpp"

namespace velquor::expert_history {
namespace {

using testing::compact;
using testing::read_text;
using testing::sample_history;
using testing::write_text;
using velquor::testing::TempDir;

constexpr const char* kSession = "conv-1";

// Only works out paths under a temporary directory. Neither the root nor the session folder exists
// until a test or the store creates it, which the tests for an absent root depend on.
class HistoryStoreTest : public ::testing::Test {
 protected:
  fs::path root() const { return tmp_ / ".velquor" / "expert-history"; }
  fs::path session_dir(const std::string& id = kSession) const { return root() / sha256_hex(id); }
  fs::path session_file(const std::string& id = kSession) const { return session_dir(id) / "session.json"; }

  // Writes session.json directly, without the store's checks, so that a test can plant content
  // that a save would refuse.
  void put_file(const std::string& text, const std::string& id = kSession) {
    fs::create_directories(session_dir(id));
    write_text(session_file(id), text);
  }
  std::string load_error(const std::string& id = kSession) {
    auto r = load_expert_history(root(), id);
    EXPECT_FALSE(r.has_value());
    // After an unexpected success there is no error to read, so a marker text is returned and the
    // caller's comparison fails as well.
    return r ? std::string("<loaded>") : r.error();
  }

  TempDir tmp_;
};

TEST_F(HistoryStoreTest, MissingRootOrFolderMeansNoHistory) {
  // The result has two layers: the outer one tells whether the load worked, the inner one whether
  // a history exists. Finding nothing is a success with an empty inner value.
  auto none = load_expert_history(root(), kSession);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  fs::create_directories(root());
  none = load_expert_history(root(), kSession);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_F(HistoryStoreTest, SaveCreatesTheRootAndLoadGivesTheSameHistory) {
  const auto history = sample_history(kSession, 2);
  ASSERT_TRUE(save_expert_history(root(), history).has_value());
  EXPECT_EQ(read_text(session_file()), compact(history));
  auto loaded = load_expert_history(root(), kSession);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(compact(**loaded), compact(history));
  // The folder is named by the SHA-256 of the id (computed outside this program).
  EXPECT_TRUE(fs::exists(root() / "36524fd8f6747fc2712506d01fee0e18b48cd6261295e2f7e79106460a79899f" / "session.json"));
}

TEST_F(HistoryStoreTest, SessionIdentityLimits) {
  // 256 bytes is the longest id allowed. The load succeeds although nothing is stored, which shows
  // that the id check passed and the lookup went on.
  EXPECT_TRUE(load_expert_history(root(), std::string(256, 'x')).has_value());
  EXPECT_EQ(load_error(std::string(257, 'x')), "Invalid expert session identity");
  EXPECT_EQ(load_error(""), "Invalid expert session identity");
  auto h = sample_history(std::string(257, 'x'));
  EXPECT_EQ(save_expert_history(root(), h).error(), "Invalid expert session identity");
  EXPECT_TRUE(save_expert_history(root(), sample_history(std::string(256, 'x'))).has_value());
}

struct DamagedCase {
  const char* name;
  std::string text;
  const char* error;
};

TEST_F(HistoryStoreTest, FilesThatAreNotThisSessionsHistoryAreRefusedAndKept) {
  const std::string good = compact(sample_history(kSession));
  std::string schema2 = good;
  // 17 is the length of "schemaVersion":1 with its quotes, so only the digit changes and the text
  // stays valid JSON.
  schema2.replace(schema2.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2");
  // Text that can't be parsed counts as damage, while a history that parses but has another schema
  // or session id is an identity mismatch. The repeated key carries the same value as the first
  // one and is refused all the same.
  const DamagedCase cases[] = {
      {"text after the object", good + "x", "Expert history is damaged; it was not overwritten"},
      {"repeated key", good.substr(0, good.size() - 1) + R"(,"sessionId":"conv-1"})",
       "Expert history is damaged; it was not overwritten"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "Expert history is damaged; it was not overwritten"},
      {"truncated", good.substr(0, good.size() / 2), "Expert history is damaged; it was not overwritten"},
      {"schema 2", schema2, "Expert history identity mismatch"},
      {"another session", compact(sample_history("conv-2")), "Expert history identity mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(c.text);
    EXPECT_EQ(load_error(), c.error);
    EXPECT_EQ(read_text(session_file()), c.text);  // a load never writes
  }
  // Whitespace after the object is fine.
  put_file(good + " \n");
  EXPECT_TRUE(load_expert_history(root(), kSession).has_value());
}

TEST_F(HistoryStoreTest, NestingBeyondTheLimitIsDamage) {
  auto h = sample_history(kSession);
  nlohmann::json deep = 1;
  // Each round wraps the value in one more array, giving 130 levels below display. Writing such a
  // value works; the limit applies when the file is read back.
  for (int i = 0; i < 130; ++i) deep = nlohmann::json::array({deep});
  h.attempts[0].display = deep;
  put_file(compact(h));
  EXPECT_EQ(load_error(), "Expert history is damaged; it was not overwritten");
}

TEST_F(HistoryStoreTest, SizeLimitIsSixtyFourMebibytes) {
  const std::string good = compact(sample_history(kSession));
  // Trailing spaces are allowed after the object, so padding brings a valid history to exactly 64
  // * 1024 * 1024 = 67108864 bytes. One more space then fails on size alone.
  std::string exact = good + std::string(kMaxHistoryFileBytes - good.size(), ' ');
  ASSERT_EQ(exact.size(), 67108864u);
  put_file(exact);
  auto loaded = load_expert_history(root(), kSession);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(loaded->has_value());
  put_file(exact + " ");
  EXPECT_EQ(load_error(), "Invalid expert history file");
}

TEST_F(HistoryStoreTest, SaveRefusesAHistoryOverTheLimitWithoutTouchingTheDisk) {
  auto h = sample_history(kSession);
  // The string alone fills the limit, so the JSON around it takes the history over. The size has
  // to be checked before any directory is made, or the root would exist afterwards.
  h.attempts[0].display = std::string(kMaxHistoryFileBytes, 'a');
  EXPECT_EQ(save_expert_history(root(), h).error(), "Expert history capacity exceeded");
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(HistoryStoreTest, LinksAndOtherEntriesAreRefused) {
  const std::string good = compact(sample_history(kSession));
  // session.json as a directory, a link and a FIFO (opening a FIFO must not hang).
  fs::create_directories(session_file());
  EXPECT_EQ(load_error(), "Invalid expert history file");
  fs::remove(session_file());
  write_text(tmp_ / "outside.json", good);
  fs::create_symlink(tmp_ / "outside.json", session_file());
  EXPECT_EQ(load_error(), "Invalid expert history file");
  fs::remove(session_file());
  // Nobody opens the writing end, so an ordinary blocking open for reading would wait here
  // forever.
  ASSERT_EQ(::mkfifo(session_file().c_str(), 0600), 0);
  EXPECT_EQ(load_error(), "Invalid expert history file");
  fs::remove(session_file());

  // The session folder as a link, the root as a link.
  fs::remove_all(session_dir());
  fs::create_directories(tmp_ / "elsewhere");
  write_text(tmp_ / "elsewhere" / "session.json", good);
  // The linked folder holds a valid history for this very session, so the link is the only reason
  // left to refuse it. A save through the link must fail too, and the file outside must stay as it
  // was.
  fs::create_directory_symlink(tmp_ / "elsewhere", session_dir());
  EXPECT_EQ(load_error(), "Expert history directories must not be links");
  EXPECT_EQ(save_expert_history(root(), sample_history(kSession)).error(),
            "Expert history directories must not be links");
  EXPECT_EQ(read_text(tmp_ / "elsewhere" / "session.json"), good);

  TempDir other;
  const fs::path linked_root = other / "root";
  fs::create_directory_symlink(tmp_ / "elsewhere", linked_root);
  EXPECT_EQ(load_expert_history(linked_root, kSession).error(), "Expert history directories must not be links");
  EXPECT_EQ(save_expert_history(linked_root, sample_history(kSession)).error(),
            "Expert history directories must not be links");
}

TEST_F(HistoryStoreTest, UnknownKeysAreGoneAfterTheNextSave) {
  std::string text = compact(sample_history(kSession));
  // Inserted before the closing brace, at the top level. The load accepts the key but doesn't keep
  // it, so the next save writes the history without it.
  text.insert(text.size() - 1, R"(,"legacyField":{"x":1})");
  put_file(text);
  auto loaded = load_expert_history(root(), kSession);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  ASSERT_TRUE(save_expert_history(root(), **loaded).has_value());
  EXPECT_EQ(read_text(session_file()), compact(sample_history(kSession)));
}

// Interrupted saves leave a staging folder beside session.json; the next load repairs them.
struct RecoveryCase {
  const char* name;
  bool target;                                     // session.json present
  std::vector<std::pair<std::string, int>> files;  // "<stage>/<file>" -> history number (0: damaged)
  bool extra_entry;                                // a file that is not ours in the folder
  int expected;                                    // history number loaded; 0: no history; -1: "incomplete"
};

TEST_F(HistoryStoreTest, LoadRecoversWhatAnInterruptedSaveLeft) {
  // A history's number is its count of attempts, so the loaded copy shows which file was chosen. A
  // damaged data.json on its own means a first save that never finished, hence no history. A
  // damaged previous.json shows that a history did exist, so the load reports it as incomplete and
  // doesn't call it empty. A file that isn't part of the store's layout gives the same error.
  const RecoveryCase cases[] = {
      {"empty folder: first save died before writing", false, {}, false, 0},
      {"first save died with its data written", false, {{"stage-7-0/data.json", 2}}, false, 2},
      {"first save died while writing", false, {{"stage-7-0/data.json", 0}}, false, 0},
      {"old file moved aside, new one not yet in",
       false,
       {{"stage-7-0/previous.json", 1}, {"stage-7-0/data.json", 2}},
       false,
       2},
      {"only the old file survived", false, {{"stage-7-0/previous.json", 1}}, false, 1},
      {"damaged old file: nothing to restore", false, {{"stage-7-0/previous.json", 0}}, false, -1},
      {"foreign file in the folder", false, {}, true, -1},
      {"newest copy wins across folders",
       false,
       {{"stage-7-0/previous.json", 1}, {"stage-8-3/data.json", 3}},
       false,
       3},
      {"complete target, leftover removed", true, {{"stage-7-0/previous.json", 1}}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::create_directories(session_dir());
    // Files are dated one minute apart in the order listed, so the last one in a case is the
    // newest. In "newest copy wins across folders", data.json with history 3 is therefore a minute
    // newer than previous.json with history 1.
    auto file_time = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (const auto& [name, number] : c.files) {
      const fs::path path = session_dir() / name;
      fs::create_directories(path.parent_path());
      write_text(path,
                 number == 0 ? std::string(R"({"schemaVersion":1,"sess)") : compact(sample_history(kSession, number)));
      fs::last_write_time(path, file_time);
      file_time += std::chrono::minutes(1);
    }
    // Holds history 2, while the leftover copy holds history 1, so the result shows that a
    // complete session.json is preferred to a staged copy.
    if (c.target) put_file(compact(sample_history(kSession, 2)));
    if (c.extra_entry) write_text(session_dir() / "notes.txt", "mine");

    auto loaded = load_expert_history(root(), kSession);
    if (c.expected < 0) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error(), "Expert history is incomplete; recovery is required");
      EXPECT_FALSE(fs::is_empty(session_dir()));  // nothing was thrown away
      continue;
    }
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    if (c.expected == 0) {
      EXPECT_FALSE(loaded->has_value());
      // With nothing to recover, the load removes the session folder together with its useless
      // leftovers.
      EXPECT_FALSE(fs::exists(session_dir()));
      continue;
    }
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(compact(**loaded), compact(sample_history(kSession, c.expected)));
    // Recovery also puts the chosen copy in place as session.json and clears the staging folders,
    // so the next load finds an ordinary, complete history.
    EXPECT_EQ(read_text(session_file()), compact(sample_history(kSession, c.expected)));
    auto stages = list_staging_directories(session_dir());
    ASSERT_TRUE(stages.has_value());
    EXPECT_TRUE(stages->empty());
  }
}

TEST_F(HistoryStoreTest, RecoveryIgnoresCopiesOfAnotherSession) {
  fs::create_directories(session_dir() / "stage-7-0");
  // The copy is complete and readable but carries another session id. It is passed over, and the
  // result is no history, not the identity mismatch that a session.json with this content would
  // give.
  write_text(session_dir() / "stage-7-0" / "data.json", compact(sample_history("conv-2")));
  auto loaded = load_expert_history(root(), kSession);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(HistoryStoreTest, TheLockedLoadWaitsForTheStoresLock) {
  ExpertHistoryStore store(root());
  ASSERT_TRUE(store.save(sample_history(kSession)).has_value());
  std::atomic<bool> done{false};
  // Declared outside the block so that the guard is released before the join. Joining while the
  // guard is held would deadlock, since the reader is waiting for that same lock.
  std::thread reader;
  {
    auto guard = store.acquire();
    reader = std::thread([&] {
      auto loaded = load_expert_history_locked(store, kSession);
      EXPECT_TRUE(loaded.has_value() && loaded->has_value());
      done = true;
    });
    // Gives the reader time to reach the lock. If it starts late, done is still false, so a slow
    // machine can't make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
  }
  reader.join();
  EXPECT_TRUE(done.load());
}

TEST_F(HistoryStoreTest, ConcurrentReadModifyWritesLoseNothing) {
  ExpertHistoryStore store(root());
  ASSERT_TRUE(store.save(new_expert_history(kSession, "r")).has_value());
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        // The guard covers load, change and save together. With a lock for each call alone, two
        // threads could both read 5 and both write 6, and one increment would be lost. Four
        // threads with ten rounds each must give exactly 40.
        auto guard = store.acquire();
        auto h = store.load(kSession).value().value();
        h.policy.consecutive_rejections += 1;
        ASSERT_TRUE(store.save(h).has_value());
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(load_expert_history_locked(store, kSession).value()->policy.consecutive_rejections, 40u);
}

// The store takes its root from the base fixture, whose temporary directory is constructed before
// this member.
class RetireTest : public HistoryStoreTest {
 protected:
  ExpertHistoryStore store_{root()};
};

TEST_F(RetireTest, MovesTheFolderUnderDeleted) {
  const auto history = sample_history(kSession);
  ASSERT_TRUE(store_.save(history).has_value());
  auto retired = retire_expert_history(store_, kSession, history.rollout_path);
  ASSERT_TRUE(retired.has_value()) << retired.error();
  ASSERT_TRUE(retired->has_value());
  // The folder ends up as deleted/stage-<pid>-<n>/<hash>/session.json. The stage level gives every
  // retirement a place of its own, so retiring the same session again doesn't collide with an
  // earlier copy.
  EXPECT_EQ((*retired)->filename(), sha256_hex(kSession));
  EXPECT_EQ((*retired)->parent_path().parent_path(), root() / "deleted");
  EXPECT_TRUE(is_staging_directory_name((*retired)->parent_path().filename().string()));
  EXPECT_EQ(read_text(**retired / "session.json"), compact(history));
  EXPECT_FALSE(fs::exists(session_dir()));
  EXPECT_FALSE(load_expert_history(root(), kSession).value().has_value());
}

TEST_F(RetireTest, NothingToRetire) {
  auto retired = retire_expert_history(store_, kSession, "r");
  ASSERT_TRUE(retired.has_value()) << retired.error();
  EXPECT_FALSE(retired->has_value());
}

TEST_F(RetireTest, RefusesAnotherConversationsHistory) {
  ASSERT_TRUE(store_.save(sample_history(kSession)).has_value());
  // The rollout path passed in must equal the one stored in the history. On a mismatch the session
  // folder stays in place and "deleted" is not even created.
  auto retired = retire_expert_history(store_, kSession, "/other/rollout.jsonl");
  ASSERT_FALSE(retired.has_value());
  EXPECT_EQ(retired.error(), "Expert history retirement ownership mismatch");
  EXPECT_TRUE(fs::exists(session_file()));
  EXPECT_FALSE(fs::exists(root() / "deleted"));
}

TEST_F(RetireTest, RetiresAnUnreadableHistoryAnyway) {
  // This text yields no rollout path to compare, so the ownership check can't apply. The folder is
  // moved all the same, with its bytes unchanged.
  put_file("{damaged");
  auto retired = retire_expert_history(store_, kSession, "r");
  ASSERT_TRUE(retired.has_value()) << retired.error();
  ASSERT_TRUE(retired->has_value());
  EXPECT_EQ(read_text(**retired / "session.json"), "{damaged");
  EXPECT_FALSE(fs::exists(session_dir()));
}

TEST_F(RetireTest, RefusesLinks) {
  ASSERT_TRUE(store_.save(sample_history(kSession)).has_value());
  fs::create_directories(tmp_ / "outside");
  // Following this link would carry the history out of the root, so the move must be refused with
  // the session folder still in place.
  fs::create_directory_symlink(tmp_ / "outside", root() / "deleted");
  auto retired = retire_expert_history(store_, kSession, sample_history(kSession).rollout_path);
  ASSERT_FALSE(retired.has_value());
  EXPECT_EQ(retired.error(), "Expert history directories must not be links");
  EXPECT_TRUE(fs::is_empty(tmp_ / "outside"));
  EXPECT_TRUE(fs::exists(session_file()));

  // Removes only the link. The second half turns the session folder itself into a link to its real
  // content, which must be refused as well and leave that content where it is.
  fs::remove(root() / "deleted");
  const fs::path moved = tmp_ / "moved";
  fs::rename(session_dir(), moved);
  fs::create_directory_symlink(moved, session_dir());
  retired = retire_expert_history(store_, kSession, sample_history(kSession).rollout_path);
  ASSERT_FALSE(retired.has_value());
  EXPECT_EQ(retired.error(), "Expert history directories must not be links");
  EXPECT_TRUE(fs::exists(moved / "session.json"));
}

}  // namespace
}  // namespace velquor::expert_history
