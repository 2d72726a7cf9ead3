/*
 * Checks how a file is replaced through a staging directory beside it, and what remains when a
 * step fails. New content goes to data.json in a fresh stage directory, the old file is kept there
 * as previous.json by a hard link or a move, and the new file is then renamed onto the target.
 * ScriptedOps counts these operations and refuses chosen ones, so each failure point can be
 * reached on purpose. A successful write removes its staging directory, while a failed one leaves
 * it for the listing functions to find.
 */
#include "expert_history/staged_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "experts/records.hpp"
#include "history_fixtures.hpp"
#include "scripted_ops.hpp"
#include "support/temp_dir.hpp"

namespace velquor::expert_history {
namespace {

using testing::os_error;
using testing::read_text;
using testing::ScriptedOps;
using testing::write_text;
using velquor::testing::TempDir;

// The name holds the process id and the counter value, so process 77 with counter 2 gives
// "stage-77-2".
std::string stage_name(std::uint64_t n) { return fmt::format("stage-{}-{}", ::getpid(), n); }

// Sorted, because directory iteration gives entries in no defined order.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StagingDirectory, NamesUseOneProcessWideCounter) {
  TempDir tmp;
  // Other tests in the same process may already have moved the counter, so the expected names are
  // worked out from its current value and not from 0.
  const auto n = peek_staging_counter();
  auto first = allocate_staging_directory(tmp / "one");
  auto second = allocate_staging_directory(tmp / "two" / "deeper");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*first, tmp / "one" / stage_name(n));
  // The counter moves on although the parent directory is a different one, and absent parents are
  // created on the way.
  EXPECT_EQ(*second, tmp / "two" / "deeper" / stage_name(n + 1));
  EXPECT_TRUE(fs::is_directory(*second));
  EXPECT_TRUE(fs::is_empty(*second));
}

TEST(StagingDirectory, SkipsNamesAlreadyTaken) {
  TempDir tmp;
  const auto n = peek_staging_counter();
  // Counters n to n + 3 are taken by directories and n + 4 by a plain file, so the sixth try, n +
  // 5, is the first to succeed. Each try uses up a number, which leaves the counter at n + 6.
  for (std::uint64_t i = 0; i < 4; ++i) fs::create_directory(tmp / stage_name(n + i));
  write_text(tmp / stage_name(n + 4), "a file takes the name too");
  auto dir = allocate_staging_directory(tmp.path());
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(dir->filename(), stage_name(n + 5));
  EXPECT_EQ(peek_staging_counter(), n + 6);
}

TEST(StagingDirectory, GivesUpAfterAHundredTakenNames) {
  TempDir tmp;
  const auto n = peek_staging_counter();
  // Exactly as many names are taken as the allocator will try. The counter ends at n + 100 and no
  // further entry appears, so there was no 101st try.
  for (std::uint64_t i = 0; i < 100; ++i) fs::create_directory(tmp / stage_name(n + i));
  auto dir = allocate_staging_directory(tmp.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "Unable to allocate expert staging directory");
  EXPECT_EQ(peek_staging_counter(), n + 100);
  EXPECT_EQ(entries(tmp.path()).size(), 100u);
}

TEST(StagingDirectory, OtherFailuresGiveTheSystemText) {
  TempDir tmp;
  // A plain file stands where a parent directory is needed. That is not a taken name, so the
  // system's own error comes back and not the "Unable to allocate" text.
  write_text(tmp / "file", "x");
  auto dir = allocate_staging_directory(tmp / "file" / "sub");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "Not a directory (os error 20)");
}

TEST(StagingDirectory, NamePattern) {
  // The last name uses the largest 32-bit process number and the largest 64-bit counter.
  for (const char* good : {"stage-1-0", "stage-77-2", "stage-4294967295-18446744073709551615"}) {
    EXPECT_TRUE(is_staging_directory_name(good)) << good;
  }
  for (const char* bad :
       {"stage-", "stage-1", "stage-1-", "stage--1", "stage-a-1", "stage-1-2-3", "xstage-1-2", "stage-1-2 "}) {
    EXPECT_FALSE(is_staging_directory_name(bad)) << bad;
  }
}

TEST(StagedWrite, CreatesAMissingTargetAndItsParents) {
  TempDir tmp;
  const fs::path target = tmp / "a" / "b" / "record.json";
  ScriptedOps ops;
  ASSERT_TRUE(write_bytes_atomically(target, R"({"x":1})", ops).has_value());
  EXPECT_EQ(read_text(target), R"({"x":1})");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"record.json"});
  EXPECT_EQ(ops.count(FileOperation::hard_link), 0);  // nothing to keep as previous.json
}

TEST(StagedWrite, ReplacesTheTargetAndLeavesNoStagingDirectory) {
  TempDir tmp;
  const fs::path target = tmp / "record.json";
  write_text(target, "old");
  const experts::ExpertRunContext context{"c", "t", false, std::nullopt};
  ASSERT_TRUE(write_record_atomically(target, context).has_value());
  EXPECT_EQ(read_text(target), R"({"configurationId":"c","logicalTurnId":"t","continuation":false,"expert":null})");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"record.json"});
}

TEST(StagedWrite, ALinkAtTheTargetIsReplacedNotFollowed) {
  TempDir tmp;
  write_text(tmp / "elsewhere", "keep me");
  // The final rename replaces the directory entry itself, so the file the link points to must keep
  // its content.
  fs::create_symlink(tmp / "elsewhere", tmp / "record.json");
  ASSERT_TRUE(write_bytes_atomically(tmp / "record.json", "new").has_value());
  EXPECT_FALSE(fs::is_symlink(tmp / "record.json"));
  EXPECT_EQ(read_text(tmp / "record.json"), "new");
  EXPECT_EQ(read_text(tmp / "elsewhere"), "keep me");
}

TEST(StagedWrite, TargetsWithoutAParentAreRefused) {
  // A bare file name has an empty parent path. It is refused and not resolved against the working
  // directory.
  for (const char* target : {"", "/", "record.json"}) {
    auto r = write_bytes_atomically(target, "x");
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_EQ(r.error(), "Invalid cache path");
  }
}

TEST(StagedWrite, ADirectoryAtTheTargetIsNeverMovedAside) {
  TempDir tmp;
  fs::create_directories(tmp / "record.json" / "inside");
  auto r = write_bytes_atomically(tmp / "record.json", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(tmp / "record.json" / "inside"));
}

// One refused step and what it must leave behind. An occurrence counts from 1 within its own kind
// of operation, and staged is in sorted order to match entries().
struct FailureCase {
  const char* name;
  bool old_target;
  FileOperation operation;
  int occurrence;
  int error;
  bool link_unsupported;            // hard links refused with EPERM: the old target is moved aside
  std::vector<std::string> staged;  // files left in the staging directory
};

TEST(StagedWrite, AFailedStepLeavesTheOldContentAndTheStagingDirectory) {
  // A link refused with EACCES ends the write, while EPERM means links are unsupported and leads
  // to the move instead. In the case "moved aside, not moved in", the first rename takes the old
  // file away and the second fails; the old file is then put back, so the staging directory holds
  // data.json but no previous.json.
  const FailureCase cases[] = {
      {"data.json not written", true, FileOperation::write_file, 1, EIO, false, {}},
      {"old content not linked", true, FileOperation::hard_link, 1, EACCES, false, {"data.json"}},
      {"new content not moved in", true, FileOperation::rename, 1, EIO, false, {"data.json", "previous.json"}},
      {"first write not moved in", false, FileOperation::rename, 1, ENOSPC, false, {"data.json"}},
      {"moved aside, not moved in", true, FileOperation::rename, 2, EIO, true, {"data.json"}},
      {"not moved aside", true, FileOperation::rename, 1, EACCES, true, {"data.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path target = tmp / "record.json";
    if (c.old_target) write_text(target, "old");
    ScriptedOps ops;
    if (c.link_unsupported) ops.fail_on(FileOperation::hard_link, 1, os_error(EPERM));
    ops.fail_on(c.operation, c.occurrence, os_error(c.error));
    auto r = write_bytes_atomically(target, "new", ops);
    ASSERT_FALSE(r.has_value());
    // The caller gets the error of the step that failed, even in the cases where a refused link
    // came first.
    EXPECT_EQ(r.error(), io_error_text(os_error(c.error)));
    if (c.old_target) {
      EXPECT_EQ(read_text(target), "old");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    auto stages = list_staging_directories(tmp.path());
    ASSERT_TRUE(stages.has_value());
    ASSERT_EQ(stages->size(), 1u);
    EXPECT_EQ(entries(stages->front()), c.staged);
    if (!c.staged.empty()) {
      EXPECT_EQ(read_text(stages->front() / "data.json"), "new");
    }
  }
}

TEST(StagedWrite, WithoutHardLinksTheOldFileIsMovedAsideAndReplaced) {
  TempDir tmp;
  const fs::path target = tmp / "record.json";
  write_text(target, "old");
  ScriptedOps ops;
  ops.fail_on(FileOperation::hard_link, 1, os_error(EPERM));
  ASSERT_TRUE(write_bytes_atomically(target, "new", ops).has_value());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"record.json"});
  // One rename moves the old file aside and the other brings the new one in. When links work, the
  // first of these is not needed.
  EXPECT_EQ(ops.count(FileOperation::rename), 2);
}

TEST(StagedWrite, CandidatesAreListedNewestFirst) {
  TempDir tmp;
  fs::create_directories(tmp / "stage-1-0");
  fs::create_directories(tmp / "stage-1-1");
  fs::create_directories(tmp / "not-a-stage");
  write_text(tmp / "stage-1-0" / "previous.json", "older");
  write_text(tmp / "not-a-stage" / "data.json", "ignored");
  // The link leads to a directory that does hold a data.json, so following it would give a third
  // candidate.
  fs::create_symlink(tmp / "not-a-stage", tmp / "stage-9-9");  // a link is no staging directory
  write_text(tmp / "stage-1-1" / "data.json", "newer");
  // An explicit time one hour back makes the order certain even where the file system's clock is
  // coarse.
  fs::last_write_time(tmp / "stage-1-0" / "previous.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto candidates = list_staged_candidates(tmp.path());
  ASSERT_TRUE(candidates.has_value());
  ASSERT_EQ(candidates->size(), 2u);
  EXPECT_EQ((*candidates)[0].file, tmp / "stage-1-1" / "data.json");
  EXPECT_FALSE((*candidates)[0].previous);
  EXPECT_EQ((*candidates)[1].file, tmp / "stage-1-0" / "previous.json");
  EXPECT_TRUE((*candidates)[1].previous);
}

}  // namespace
}  // namespace velquor::expert_history
