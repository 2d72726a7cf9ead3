// The title commands over the store: recording prompts (and when a title is due), automatic
// and manual titles, and removal.
#include "commands/session_title/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/session_title/store.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::session_title {
namespace {

// `times` counts whole pieces, not bytes: repeat("标", 500) is 500 characters but 1500 bytes of
// UTF-8, which lets the tests tell a character limit from a byte limit.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class TitleCommands : public ::testing::Test {
 protected:
  // Reads the store from disk on each call, so a test sees what a command really saved. An id
  // without an entry makes at() throw, which fails the test.
  SessionTitleEntry entry(const std::string& id) {
    auto file = read_session_title_file(state_.path);
    EXPECT_TRUE(file) << file.error();
    return file->sessions.at(id);
  }
  // Replacing a file by renaming a new one over it changes the inode number, so an equal number
  // before and after a command shows that the store was not replaced, even by identical text.
  ino_t inode() {
    struct stat info {};
    EXPECT_EQ(::stat(state_.path.c_str(), &info), 0);
    return info.st_ino;
  }
  testing::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order and this path is built from
  // dir_. Neither the Velquor directory nor the file is created here, so tests begin without a
  // store.
  SessionTitleState state_{dir_ / "Velquor" / "session-metadata.json"};
};

TEST_F(TitleCommands, RecordedPromptTextsAreNormalised) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // The limit is 500 characters. 501 of 标 lose one, while 500 of them stay whole although they
  // take 1500 bytes.
  const Case cases[] = {
      {"  one   two\n\tthree  ", "one two three"},
      {repeat("a", 600), repeat("a", 500)},
      {repeat("标", 500), repeat("标", 500)},
      {repeat("标", 501), repeat("标", 500)},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each case keeps the earlier texts out of the entry, so the list holds exactly
    // the one stored text.
    const std::string id = "s" + std::to_string(++n);
    auto result = record_prompt(state_, id, c.text);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->prompt_texts_for_title, std::vector<std::string>{c.stored});
    EXPECT_EQ(entry(id).recent_prompt_texts, std::vector<std::string>{c.stored});
  }
}

TEST_F(TitleCommands, BlankPromptRecordsNothing) {
  // U+3000, the ideographic space, counts as blank just like the ASCII whitespace around it. The
  // call succeeds and reports zeros instead of failing.
  auto result = record_prompt(state_, "s", " \n\u3000\t");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->should_generate);
  EXPECT_EQ(result->prompt_text_count, 0u);
  EXPECT_TRUE(result->prompt_texts_for_title.empty());
  EXPECT_EQ(result->generation_seq, 0u);
  EXPECT_FALSE(fs::exists(state_.path)) << "no entry and no store file";
}

TEST_F(TitleCommands, TitleIsDueAtTheFirstAndEveryFifthPrompt) {
  std::vector<std::pair<bool, std::uint64_t>> seen;
  for (int i = 1; i <= 15; ++i) {
    auto result = record_prompt(state_, "s", "prompt " + std::to_string(i));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->prompt_text_count, static_cast<std::uint64_t>(i));
    seen.emplace_back(result->should_generate, result->generation_seq);
    if (i == 7) {
      EXPECT_EQ(result->prompt_texts_for_title,
                (std::vector<std::string>{"prompt 3", "prompt 4", "prompt 5", "prompt 6", "prompt 7"}));
    }
  }
  // generation_seq rises only when a title is due: prompt 1 gives 1, prompt 5 gives 2, prompt 10
  // gives 3 and prompt 15 gives 4. In between it keeps its last value.
  const std::vector<std::pair<bool, std::uint64_t>> expected = {
      {true, 1},  {false, 1}, {false, 1}, {false, 1}, {true, 2},  {false, 2}, {false, 2}, {false, 2},
      {false, 2}, {true, 3},  {false, 3}, {false, 3}, {false, 3}, {false, 3}, {true, 4}};
  EXPECT_EQ(seen, expected);
}

TEST_F(TitleCommands, ManualTitleStopsGenerationButCountsGoOn) {
  // This prompt comes before the manual title, so it still raises generation_seq to 1. The loop
  // then goes up to prompt 5, which would be due for a title if the entry were automatic.
  ASSERT_TRUE(record_prompt(state_, "s", "first"));
  ASSERT_TRUE(set_manual_title(state_, "s", "Mine"));
  for (int i = 2; i <= 5; ++i) {
    auto result = record_prompt(state_, "s", "more");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->should_generate) << i;
    EXPECT_EQ(result->generation_seq, 1u);
  }
  EXPECT_EQ(entry("s").prompt_text_count, 5u);
  EXPECT_EQ(entry("s").title, "Mine");

  const ino_t before = inode();
  ASSERT_TRUE(set_auto_title(state_, "s", "Generated", 5));
  EXPECT_EQ(inode(), before) << "a manual entry is not rewritten";
  EXPECT_EQ(entry("s").title, "Mine");
}

TEST_F(TitleCommands, AutomaticTitles) {
  // Trimming comes before the cut: the 40 x lose their outer spaces and then shrink to 30. The
  // count 7 goes only to last_title_prompt_count; prompt_text_count stays 0 because no prompt was
  // recorded.
  ASSERT_TRUE(set_auto_title(state_, "new", "  " + repeat("x", 40) + "  ", 7));
  const auto created = entry("new");
  EXPECT_EQ(created.title, repeat("x", 30));
  EXPECT_EQ(created.source, "auto");
  EXPECT_EQ(created.last_title_prompt_count, 7u);
  EXPECT_EQ(created.prompt_text_count, 0u);
  EXPECT_GT(created.updated_at, 0u);

  // A blank automatic title is ignored and still reported as success, unlike a blank manual one,
  // which is an error.
  ASSERT_TRUE(set_auto_title(state_, "blank", " \n ", 1));
  auto file = read_session_title_file(state_.path);
  EXPECT_FALSE(file->sessions.contains("blank"));
}

TEST_F(TitleCommands, ManualTitles) {
  ASSERT_TRUE(set_manual_title(state_, "a", "  first  \n\n second\t"));
  EXPECT_EQ(entry("a").title, "first second");
  EXPECT_EQ(entry("a").source, "manual");
  // The limit of 30 counts characters here too: 30 of 字 are 90 bytes.
  ASSERT_TRUE(set_manual_title(state_, "b", repeat("字", 40)));
  EXPECT_EQ(entry("b").title, repeat("字", 30));
  auto refused = set_manual_title(state_, "c", " \n \n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "标题不能为空");
}

TEST_F(TitleCommands, ListingAndRemoval) {
  auto empty = list_titles(state_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), R"({"version":1,"sessions":{}})");
  ASSERT_TRUE(remove_session_title_entry(state_, "none"));
  EXPECT_TRUE(fs::exists(state_.path)) << "removal writes the store even without an entry";
  ASSERT_TRUE(record_prompt(state_, "s", "hello"));
  auto listed = list_titles(state_);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["sessions"]["s"]["recentPromptTexts"], nlohmann::ordered_json::array({"hello"}));
}

TEST_F(TitleCommands, UnreadableStoreFailsEveryCommand) {
  // An ofstream does not create missing directories, so the parent must exist before the broken
  // store, which lacks its version, can be written.
  fs::create_directories(state_.path.parent_path());
  std::ofstream(state_.path) << R"({"sessions":{}})";
  EXPECT_FALSE(list_titles(state_));
  auto recorded = record_prompt(state_, "s", "text");
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().starts_with("Failed to parse session title metadata")) << recorded.error();
  EXPECT_FALSE(set_manual_title(state_, "s", "t"));
}

}  // namespace
}  // namespace velquor::commands::session_title
