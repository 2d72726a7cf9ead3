// The session title store file: reading with defaults and normalisation, the crash-safe
// write, and the entry removal that session deletion uses.
#include "commands/session_title/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "commands/session_title/stale_cleanup.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::session_title {
namespace {

// Binary mode and a plain byte copy let the tests compare the exact file contents. A file that
// cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TitleStore : public ::testing::Test {
 protected:
  // Replaces whatever the file held. The temporary stream is closed at the end of its statement,
  // so the text is on disk before the path is returned and can be read in the same expression.
  fs::path store_with(const std::string& text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  testing::TempDir dir_;
  fs::path path_ = dir_ / "Velquor" / "session-metadata.json";
};

TEST_F(TitleStore, ReadingTable) {
  struct Case {
    const char* name;
    const char* text;
    // Fields follow the order title, source, promptTextCount, lastTitlePromptCount, texts,
    // generationSeq, updatedAt. For example "'' auto 8 3 [4,5,6,7,8] 2 9" has 8 prompts, a title
    // made at 3, generation 2 and update time 9.
    const char* outcome;  // summary of the store, or the parse error prefix after "ERR:"
  };
  // Leniency and strictness sit side by side: any version that fits reads as 1, a source other
  // than exactly "manual" becomes auto, and unknown members are skipped. A repeated session id
  // keeps the last, but a repeated member inside an entry is an error. 4294967296 is 2^32 and
  // 18446744073709551616 is 2^64, each one past the largest 32-bit or 64-bit unsigned value.
  const Case cases[] = {
      {"blank", " \n\t\r\n \xe3\x80\x80", "v1 []"},
      {"empty sessions", R"({"version":1,"sessions":{}})", "v1 []"},
      {"no sessions member", R"({"version":1})", "v1 []"},
      {"version 7", R"({"version":7,"sessions":{"a":{}}})", "v1 [a: '' auto 0 0 [] 0 0]"},
      {"defaults", R"({"version":1,"sessions":{"a":{"title":"T"}}})", "v1 [a: 'T' auto 0 0 [] 0 0]"},
      {"manual kept", R"({"version":1,"sessions":{"a":{"source":"manual"}}})", "v1 [a: '' manual 0 0 [] 0 0]"},
      {"Manual is auto", R"({"version":1,"sessions":{"a":{"source":"Manual"}}})", "v1 [a: '' auto 0 0 [] 0 0]"},
      {"last five texts",
       R"({"version":1,"sessions":{"a":{"recentPromptTexts":["1","2","3","4","5","6","7","8"],"promptTextCount":8,"generationSeq":2,"updatedAt":9,"lastTitlePromptCount":3}}})",
       "v1 [a: '' auto 8 3 [4,5,6,7,8] 2 9]"},
      {"unknown members", R"({"version":1,"x":true,"sessions":{"a":{"y":1}}})", "v1 [a: '' auto 0 0 [] 0 0]"},
      {"repeated session: last wins", R"({"version":1,"sessions":{"a":{"title":"1"},"a":{"title":"2"}}})",
       "v1 [a: '2' auto 0 0 [] 0 0]"},
      {"no version", R"({"sessions":{}})", "ERR:missing field `version`"},
      {"version too large", R"({"version":4294967296})", "ERR:"},
      {"null title", R"({"version":1,"sessions":{"a":{"title":null}}})", "ERR:invalid type: null"},
      {"negative count", R"({"version":1,"sessions":{"a":{"updatedAt":-1}}})", "ERR:invalid value: integer `-1`"},
      {"float count", R"({"version":1,"sessions":{"a":{"generationSeq":1.0}}})", "ERR:invalid type: floating point"},
      {"huge count", R"({"version":1,"sessions":{"a":{"generationSeq":18446744073709551616}}})", "ERR:"},
      {"repeated member", R"({"version":1,"sessions":{"a":{"title":"1","title":"2"}}})", "ERR:duplicate field `title`"},
      {"trailing garbage", R"({"version":1} x)", "ERR:"},
      {"not an object", R"([1])", "ERR:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = read_session_title_file(store_with(c.text));
    std::string outcome;
    if (!file) {
      // The path differs in each run, so the fixed prefix is checked and cut off, and the table
      // needs only the parser's own words. Those are matched by their beginning; a bare "ERR:"
      // accepts any parse error.
      const std::string prefix = "Failed to parse session title metadata " + path_.string() + ": ";
      ASSERT_TRUE(file.error().starts_with(prefix)) << file.error();
      outcome = "ERR:" + file.error().substr(prefix.size());
      EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
      continue;
    }
    outcome = "v" + std::to_string(file->version) + " [";
    for (const auto& [id, e] : file->sessions) {
      outcome += id + ": '" + e.title + "' " + e.source + " " + std::to_string(e.prompt_text_count) + " " +
                 std::to_string(e.last_title_prompt_count) + " [";
      for (std::size_t i = 0; i < e.recent_prompt_texts.size(); ++i)
        outcome += (i ? "," : "") + e.recent_prompt_texts[i];
      outcome += "] " + std::to_string(e.generation_seq) + " " + std::to_string(e.updated_at);
    }
    outcome += "]";
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(TitleStore, MissingFileIsEmptyAndInvalidUtf8CannotBeRead) {
  auto missing = read_session_title_file(dir_ / "nope.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->sessions.empty());
  // The byte 0xff never occurs in valid UTF-8. The text is rejected before it is parsed, which is
  // why the message speaks of a failed read and not of a failed parse.
  auto bad = read_session_title_file(store_with("{\"version\":1,\"x\":\"\xff\"}"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to read session title metadata ")) << bad.error();
}

TEST_F(TitleStore, AnEntryThatIsNotAFileIsAReadFailureNotAnEmptyStore) {
  fs::create_directories(path_.parent_path());
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each entry exists but yields no text. Taking any of them for a missing file would give an
  // empty store, and the next write could then lose the user's titles. Opening a pipe for reading
  // normally blocks until a writer comes, so the pipe case also shows that the read returns.
  const Case cases[] = {
      {"directory", [&] { fs::create_directories(path_ / "inside"); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }},
      {"unreadable file",
       [&] {
         store_with(R"({"version":1})");
         fs::permissions(path_, fs::perms::none);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is a directory, a pipe and a file in turn, so the previous entry must go
    // before the next is made.
    fs::remove_all(path_);
    c.make();
    if (std::string(c.name) == "unreadable file" && ::access(path_.c_str(), R_OK) == 0) continue;  // root reads all
    auto read = read_session_title_file(path_);
    ASSERT_FALSE(read) << "read as a store of " << read->sessions.size() << " sessions";
    EXPECT_TRUE(read.error().starts_with("Failed to read session title metadata " + path_.string() + ": "))
        << read.error();
    // Removal has to read the store before it writes, so the read error must end it. Otherwise the
    // entry would be replaced by a store without the sessions.
    SessionTitleState state{path_};
    EXPECT_FALSE(remove_session_title_entry(state, "s")) << "nothing rewrites an unreadable store";
    // Gives the owner access again after the case that took all permissions away.
    fs::permissions(path_, fs::perms::owner_all);
  }
}

TEST_F(TitleStore, WrittenPrettyInDeclaredOrder) {
  SessionTitleFile file;
  // The numbers 3, 2, 4 and 5 all differ, so two counts written under each other's names would
  // show in the text below.
  file.sessions["s"] = SessionTitleEntry{"标题", "manual", 3, 2, {"a", "b"}, 4, 5};
  ASSERT_TRUE(write_session_title_file(path_, file));
  // The comparison is byte for byte: two-space indent, members in this order, Chinese text
  // unescaped and no newline at the end.
  EXPECT_EQ(read_all(path_),
            "{\n"
            "  \"version\": 1,\n"
            "  \"sessions\": {\n"
            "    \"s\": {\n"
            "      \"title\": \"标题\",\n"
            "      \"source\": \"manual\",\n"
            "      \"promptTextCount\": 3,\n"
            "      \"lastTitlePromptCount\": 2,\n"
            "      \"recentPromptTexts\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ],\n"
            "      \"generationSeq\": 4,\n"
            "      \"updatedAt\": 5\n"
            "    }\n"
            "  }\n"
            "}");
  // The new text goes to a neighbouring ".tmp" file first, and a successful write leaves none
  // behind.
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  SessionTitleFile empty;
  ASSERT_TRUE(write_session_title_file(path_, empty));
  EXPECT_EQ(read_all(path_), "{\n  \"version\": 1,\n  \"sessions\": {}\n}");
}

TEST_F(TitleStore, FailedReplaceKeepsTheOldFileAndNoTemporary) {
  store_with(R"({"version":1,"sessions":{"keep":{}}})");
  const fs::path blocked = dir_ / "blocked" / "session-metadata.json";
  fs::create_directories(blocked / "child");  // the target is a non-empty directory: rename fails
  SessionTitleFile file;
  auto written = write_session_title_file(blocked, file);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Failed to replace session title metadata " + blocked.string() + ": "))
      << written.error();
  // The write got as far as the replacement, so the temporary file had been made and must be
  // cleaned up on this path too.
  EXPECT_FALSE(fs::exists(blocked.string() + ".tmp"));
  EXPECT_TRUE(fs::is_directory(blocked / "child"));
}

TEST_F(TitleStore, RemovingAnEntryAlwaysWrites) {
  SessionTitleState state{path_};
  ASSERT_TRUE(remove_session_title_entry(state, "none"));
  EXPECT_EQ(read_all(path_), "{\n  \"version\": 1,\n  \"sessions\": {}\n}") << "created when missing";
  // Version 3 is accepted on reading and is not carried over: the rewrite after the removal stores
  // version 1, as the last check on this text shows.
  store_with(R"({"version":3,"sessions":{"a":{"title":"A"},"b":{"title":"B"}}})");
  ASSERT_TRUE(remove_session_title_entry(state, "a"));
  auto file = read_session_title_file(path_);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sessions.size(), 1u);
  EXPECT_TRUE(file->sessions.contains("b"));
  EXPECT_NE(read_all(path_).find("\"version\": 1"), std::string::npos);
  // Without a version the store cannot be parsed, so the removal fails before writing and the
  // bytes stay as they were.
  store_with(R"({"sessions":{}})");
  auto broken = remove_session_title_entry(state, "b");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to parse session title metadata"));
  EXPECT_EQ(read_all(path_), R"({"sessions":{}})") << "an unreadable store is never rewritten";
}

// The guard decides which directories the cleanup may delete, so a wrong yes here would cost files
// outside the job root.
TEST(StaleCleanupGuard, OnlyStrictlyInsideTheJobRoot) {
  testing::TempDir dir;
  const fs::path root = dir / "session-title-jobs";
  fs::create_directories(root / "title-job-1");
  fs::create_directories(dir / "victim");
  fs::create_directory_symlink(dir / "victim", root / "link");
  EXPECT_TRUE(is_strictly_inside(root / "title-job-1", root));
  // A path that does not exist still counts as inside, so the check cannot depend on finding the
  // directory on disk.
  EXPECT_TRUE(is_strictly_inside(root / "gone-already", root));
  EXPECT_FALSE(is_strictly_inside(root, root));
  EXPECT_FALSE(is_strictly_inside(root / ".." / "victim", root));
  // The two ".." steps cancel "a" and then the root itself, which leaves the sibling directory
  // victim. Comparing the unresolved text would see the root as a prefix and accept it.
  EXPECT_FALSE(is_strictly_inside(root / "a" / ".." / ".." / "victim", root));
  EXPECT_FALSE(is_strictly_inside(root / "link", root)) << "a link leading out is not inside";
  // The name begins with the root's name but is a sibling, so whole path components must match,
  // not just leading characters.
  EXPECT_FALSE(is_strictly_inside(dir / "session-title-jobs-2", root));
}

TEST(StaleCleanup, DirectoriesRemovedWithoutEngineAndOutsidersKept) {
  testing::TempDir dir;
  const fs::path root = dir / "session-title-jobs";
  fs::create_directories(root / "title-job-1" / "x");
  fs::create_directories(dir / "victim");
  // No client is ever put into the slot, so the cleanup runs without an engine connection. The
  // directories must be removed all the same.
  auto slot = runtime::make_shared_guarded<std::shared_ptr<velquor::morvanta::MorvantaClient>, std::timed_mutex>();
  // The three jobs cover a directory inside the root with contents, one that leads outside through
  // "..", and one inside the root that does not exist. Neither of the last two may keep the first
  // from being removed.
  cleanup_stale_title_conversations({{"a", root / "title-job-1", std::string("/r.jsonl")},
                                     {"b", root / ".." / "victim", std::nullopt},
                                     {"c", root / "title-job-2", std::nullopt}},
                                    slot, root);
  EXPECT_FALSE(fs::exists(root / "title-job-1"));
  EXPECT_TRUE(fs::exists(dir / "victim"));
}

}  // namespace
}  // namespace velquor::commands::session_title
