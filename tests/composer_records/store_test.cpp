// The composer's record file: what it reads, what the page may send, a full disk that refuses
// the write (the old file stays, the failure names the full disk) and the write once room is back.
#include "commands/composer_records/store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::composer_records {
namespace {

// Binary mode keeps the bytes as they are on disk, which the comparisons for an unchanged file
// depend on. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "name=text ..." in name order, or "ERR:" and the error.
std::string summary(const Result<ComposerRecords>& records) {
  // Putting the error into the same string lets one table column describe both successes and
  // failures.
  if (!records) return "ERR:" + records.error();
  std::string out;
  for (const auto& [name, text] : *records) out += (out.empty() ? "" : " ") + name + "=" + text;
  return out;
}

// Each value is itself JSON, but it is stored as a plain string; the store must return it
// character for character, including the Chinese text.
const ComposerRecords kTyped = {
    {"velquor.sessionDrafts", R"({"s1":"整理这份报告"})"},
    {"velquor.unsentTasks", R"([{"id":"s2","directory":null,"workspacePath":null,"createdAt":5}])"},
};

TEST(ComposerRecordsFile, WrittenRecordsReadBackAsTheyWereSent) {
  testing::TempDir dir;
  // The folder Velquor does not exist yet in the new temporary directory, so the first write has
  // to create it.
  const ComposerRecordsState state{dir / "Velquor" / "composer-records.json"};
  // A file that was never written reads as no records, not as an error.
  EXPECT_EQ(summary(read_records(state)), "");
  ASSERT_TRUE(write_records(state, kTyped));
  EXPECT_EQ(*read_records(state), kTyped);
  // A later write replaces every record: a record the page no longer sends is gone.
  ASSERT_TRUE(write_records(state, {{"velquor.sessionDrafts", "{}"}}));
  EXPECT_EQ(summary(read_records(state)), "velquor.sessionDrafts={}");
  // The temporary name beside the record file must not be left over after successful writes.
  EXPECT_FALSE(fs::exists(state.path.parent_path() / "composer-records.json.tmp"));
}

// Blank text counts as an empty object, and an unknown name is left out without failing the read.
// A wrong type, a repeated name or broken JSON fails the whole file, so no part of it is returned.
// Bytes that are not UTF-8 are reported as a read error, not a parse error.
TEST(ComposerRecordsFile, ReadingTable) {
  struct Case {
    const char* name;
    const char* text;
    const char* outcome;  // summary, or "ERR:" and the start of the reason
  };
  const Case cases[] = {
      {"blank", " \n\t ", ""},
      {"empty object", "{}", ""},
      {"a record of a later version is left out", R"({"velquor.sessionDrafts":"{}","velquor.later":"x"})",
       "velquor.sessionDrafts={}"},
      {"a record that is not a text", R"({"velquor.unsentTasks":[]})", "ERR:Failed to parse composer records"},
      {"a repeated record", R"({"velquor.sessionDrafts":"{}","velquor.sessionDrafts":"{}"})",
       "ERR:Failed to parse composer records"},
      {"not an object", R"(["velquor.sessionDrafts"])", "ERR:Failed to parse composer records"},
      {"not JSON", "{", "ERR:Failed to parse composer records"},
      {"not UTF-8", "{\"velquor.sessionDrafts\":\"\xff\"}", "ERR:Failed to read composer records"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path path = dir / "composer-records.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary) << c.text;
    const auto outcome = summary(read_composer_records_file(path));
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.name << ": " << outcome;
    // Reading never changes the file.
    EXPECT_EQ(read_all(path), c.text) << c.name;
  }
}

// Stricter than reading: a name the reader would leave out is refused when the page sends it. The
// result holds the reason for a refusal and is empty when the value is accepted.
TEST(ComposerRecordsFile, WhatThePageMaySend) {
  struct Case {
    const char* name;
    Json value;
    const char* refusal;  // empty: accepted
  };
  // In the last case the text alone is already kRecordsLimit bytes long, and its name and the JSON
  // punctuation come on top.
  const Case cases[] = {
      {"both records", Json(kTyped), ""},
      {"no record", Json::object(), ""},
      {"an unknown record", Json{{"velquor.rightSidebarWidth", "300"}}, "unknown record `velquor.rightSidebarWidth`"},
      {"a record that is not a text", Json{{"velquor.sessionDrafts", Json::object()}}, "invalid type: map"},
      {"not a map", Json::array(), "invalid type: sequence"},
      {"larger than the limit", Json{{"velquor.sessionDrafts", std::string(kRecordsLimit, 'x')}}, "records of"},
  };
  for (const auto& c : cases) {
    const auto refusal = check_records(c.value);
    // An empty string in the table means that no refusal may come back, so this row must not go
    // through the prefix check, which needs a reason to look at.
    if (*c.refusal == '\0') {
      EXPECT_FALSE(refusal) << c.name << ": " << refusal.value_or("");
    } else {
      ASSERT_TRUE(refusal) << c.name;
      EXPECT_TRUE(refusal->starts_with(c.refusal)) << c.name << ": " << *refusal;
    }
  }
}

TEST(ComposerRecordsFile, AFullDiskRefusesTheWriteAndKeepsTheOldFileUntilThereIsRoomAgain) {
  // 256 << 10 is 262144 bytes, small enough to fill up quickly without touching the real disk.
  testing::SmallFileSystem disk(256u << 10);
  // Where such a file system cannot be mounted the test is skipped with the reason, not failed.
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const ComposerRecordsState state{disk / "Velquor" / "composer-records.json"};
  // The old file has to be written before the disk is filled, as its bytes are the reference for
  // the check after the refusal.
  ASSERT_TRUE(write_records(state, {{"velquor.sessionDrafts", R"({"s1":"旧的草稿"})"}}));
  const std::string before = read_all(state.path);
  ASSERT_TRUE(disk.fill());

  // More than 8 KiB of text, far larger than the old record, so the write needs room that the full
  // disk does not have.
  const ComposerRecords larger = {{"velquor.sessionDrafts", R"({"s1":")" + std::string(8192, 'a') + R"("})"}};
  const auto refused = write_records(state, larger);
  ASSERT_FALSE(refused);
  // 28 is ENOSPC on Linux; checking the number ties the failure to the full disk and not to some
  // other write error.
  EXPECT_NE(refused.error().find("(os error 28)"), std::string::npos) << refused.error();
  EXPECT_EQ(read_all(state.path), before);

  disk.free_up();
  // The same state and records are used again, so the refused attempt must leave nothing behind
  // that blocks a later one.
  ASSERT_TRUE(write_records(state, larger));
  EXPECT_EQ(*read_records(state), larger);
}

}  // namespace
}  // namespace velquor::commands::composer_records
