// Rollout files: reading (byte ranges, partial lines, the display filter, host copies),
// appending (whole lines, from many threads) and the outcome of an expert attempt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "morvanta/rollout.hpp"
#include "support/temp_dir.hpp"
#include "utils/json/strict_reader.hpp"

namespace velquor::morvanta {
namespace {

// Checks the rollout reader, the appender and the attempt classifier, mostly through tables whose
// rows pair an input with the result it must give. Read tests write a temporary file, call the
// reader on it and squeeze the returned entries into one string, so that a whole history compares
// in one step. Those strings show that an event_msg record comes back as its bare payload
// (task_started), while a response_item keeps its wrapper and so prints as response_item:message.
// Append tests read the file back from disk, and outcome tests pass their entries in memory.
std::string types_of(const std::vector<Json>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ",";
    out += e.value("type", "?");
    if (e.value("type", "") == "response_item") out += ":" + e["payload"].value("type", "?");
  }
  return out;
}

// Builds one record with an input_text part for each text, because the display filter judges a
// message by all of its parts together. No line end is added, so callers append it themselves.
std::string user_message(const std::vector<std::string>& texts) {
  Json content = Json::array();
  for (const auto& t : texts) content.push_back({{"type", "input_text"}, {"text", t}});
  return Json{{"type", "response_item"}, {"payload", {{"type", "message"}, {"role", "user"}, {"content", content}}}}
      .dump();
}

class RolloutReadTest : public ::testing::Test {
 protected:
  // Each call takes the next number, giving r1.jsonl, r2.jsonl and so on, so the rows of a table
  // do not share a file.
  std::string file(const std::string& content) {
    const auto path = (dir_.path() / ("r" + std::to_string(++n_) + ".jsonl")).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out. Binary mode keeps the bytes as given, which matters
    // because ranges are computed from string sizes.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  velquor::testing::TempDir dir_;
  int n_ = 0;
};

const std::string kStarted = R"({"type":"event_msg","payload":{"type":"task_started"}})";
const std::string kAgent = R"({"type":"event_msg","payload":{"type":"agent_message","message":"hi"}})";
const std::string kComplete = R"({"type":"event_msg","payload":{"type":"task_complete"}})";
// Differs from kComplete only by the debugSource member, so the rows using it show that this
// member is what marks a host copy.
const std::string kHostComplete =
    R"({"debugSource":"velquor_host","type":"event_msg","payload":{"type":"task_complete"}})";
const std::string kSkill = "<skill>\n<name>pdf</name>\n<path>/s/pdf/SKILL.md</path>\nbody\n</skill>";

TEST_F(RolloutReadTest, FixtureTable) {
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t start = 0;
    // Left empty, the read runs to the end of the file and drops an unfinished last line. With an
    // end given, an unfinished record before it is an error.
    std::optional<std::uint64_t> end;  // "len" is filled in below when end_at_length
    bool end_at_length = false;
    // Goes to the reader as its last argument. Unless it is set, a host copy is returned like an
    // ordinary entry.
    bool skip_host = false;
    std::string expected;  // entry types, or "error: <prefix>"
  };
  // One message with the assistant role and one with no role at all; both are hidden, so in their
  // row only the user's message is left.
  const std::string assistant =
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[]}})";
  const std::string no_role = R"({"type":"response_item","payload":{"type":"message","content":[]}})";
  const std::string reasoning = R"({"type":"response_item","payload":{"type":"reasoning"}})";
  const std::string call =
      R"({"type":"response_item","payload":{"type":"function_call","name":"skill","call_id":"c9"}})";
  // Nothing in this text speaks of skills. It is hidden because its call_id, c9, matches the skill
  // call before it, so the reader has to remember the ids of such calls. The c1 output below has
  // the same text and stays.
  const std::string call_output =
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c9","output":"plain text"}})";
  const std::string other_output =
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"plain text"}})";
  // The mention is buried here: the output is a string that itself holds JSON, with the
  // skill_reference object inside an array. No skill call comes before it, so the content alone
  // must hide it.
  const std::string ref_output =
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c2","output":"{\"a\":[{\"type\":\"skill_reference\"}]}"}})";
  // Spells the id callId instead of call_id, and its output is an object with the skill block
  // under content rather than a string.
  const std::string block_output =
      Json{{"type", "response_item"},
           {"payload", {{"type", "function_call_output"}, {"callId", "c3"}, {"output", {{"content", kSkill}}}}}}
          .dump();
  const std::string approval = R"({"type":"approval_decision","payload":{"decision":"approved","id":7}})";
  const std::string raw_item =
      R"({"type":"event_msg","payload":{"type":"raw_response_item","item":{"type":"function_call","name":"skill"}}})";
  // Worked ranges: kStarted is 54 bytes, so after its line end the next line starts at 55; kAgent
  // is 70 bytes, so the row "range inside" covers 55 to 126 and sees only agent_message. Starting
  // exactly at the length gives an empty history, not an error. In the invalid UTF-8 row, index 1
  // counts from the start of the broken line, where the quote is byte 0.
  const Case cases[] = {
      {"plain",
       kStarted + "\n" + kAgent + "\n" + kComplete + "\n",
       0,
       {},
       false,
       false,
       "task_started,agent_message,task_complete"},
      {"blank lines",
       "\n" + kStarted + "\n   \n\r\n" + kComplete + "\n",
       0,
       {},
       false,
       false,
       "task_started,task_complete"},
      {"two records on a line", kStarted + " " + kComplete + "\n", 0, {}, false, false, "task_started,task_complete"},
      {"partial last line without end", kStarted + "\n" + kComplete.substr(0, 25), 0, {}, false, false, "task_started"},
      {"partial last line with end",
       kStarted + "\n" + kComplete.substr(0, 25),
       0,
       {},
       true,
       false,
       "error: Invalid rollout history JSON in "},
      {"broken line mid file",
       kStarted + "\n{oops}\n" + kComplete + "\n",
       0,
       {},
       false,
       false,
       "error: Invalid rollout history JSON in "},
      {"invalid UTF-8 mid file",
       kStarted + "\n\"\xff\"\n" + kComplete + "\n",
       0,
       {},
       false,
       false,
       "error: Invalid rollout history UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"character cut at the end",
       kStarted + "\n{\"type\":\"event_msg\",\"payload\":{\"message\":\"\xe4\xbd",
       0,
       {},
       false,
       false,
       "task_started"},
      {"cut character with end",
       kStarted + "\n\"\xe4\xbd",
       0,
       {},
       true,
       false,
       "error: Invalid rollout history UTF-8: "},
      {"non-objects and unknown kinds",
       "1 \"x\" []\n{\"type\":\"session_meta\",\"payload\":{}}\n" + kStarted + "\n",
       0,
       {},
       false,
       false,
       "task_started"},
      {"start at length", kStarted + "\n", kStarted.size() + 1, {}, false, false, ""},
      {"range inside", kStarted + "\n" + kAgent + "\n" + kComplete + "\n", kStarted.size() + 1,
       kStarted.size() + 1 + kAgent.size() + 1, false, false, "agent_message"},
      {"end beyond length", kStarted + "\n", 0, 1000, false, false,
       "error: Rollout history no longer contains the recorded task range"},
      {"start beyond end", kStarted + "\n", 5, 2, false, false,
       "error: Rollout history no longer contains the recorded task range"},
      {"assistant and reasoning items hidden",
       assistant + "\n" + no_role + "\n" + reasoning + "\n" + user_message({"hello"}) + "\n",
       0,
       {},
       false,
       false,
       "response_item:message"},
      {"host copy kept without the flag",
       kStarted + "\n" + kHostComplete + "\n",
       0,
       {},
       false,
       false,
       "task_started,task_complete"},
      {"host copy skipped with the flag", kStarted + "\n" + kHostComplete + "\n", 0, {}, false, true, "task_started"},
      {"approval decisions", approval + "\n", 0, {}, false, false, "approval_decision"},
      {"skill call and its output hidden",
       call + "\n" + call_output + "\n" + other_output + "\n",
       0,
       {},
       false,
       false,
       "response_item:function_call_output"},
      {"outputs mentioning skills hidden", ref_output + "\n" + block_output + "\n", 0, {}, false, false, ""},
      {"raw item of a skill call hidden", raw_item + "\n", 0, {}, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(c.content);
    std::optional<std::uint64_t> end = c.end;
    // The same bytes are read as without an end; only the strictness changes. The first 25 bytes
    // of kComplete stop inside the payload key, which is dropped without an end and reported with
    // one.
    if (c.end_at_length) end = c.content.size();
    auto got = read_rollout_history(path, c.start, end, c.skip_host);
    // The marker is 7 characters long, hence substr(7) below. Only the start of the message is
    // compared, as several rows give just its fixed opening words.
    if (c.expected.starts_with("error: ")) {
      // The streamed text is built only when the assertion fails, which is just when got holds
      // entries. In the other branch got.error() is reached in the same way.
      ASSERT_FALSE(got.has_value()) << types_of(*got);
      EXPECT_TRUE(got.error().starts_with(c.expected.substr(7))) << got.error();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(types_of(*got), c.expected);
    }
  }
}

TEST_F(RolloutReadTest, APipeOrAFolderIsRefusedWithoutBlocking) {
  // Nobody has this pipe open for writing, so a plain blocking open for reading would wait without
  // end. Both paths end in .jsonl, so the name cannot be what gets them refused.
  const auto pipe = dir_.path() / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto folder = dir_.path() / "folder.jsonl";
  std::filesystem::create_directories(folder);
  for (const auto& path : {pipe, folder}) {
    SCOPED_TRACE(path.filename().string());
    // Runs on another thread so that a blocked open is noticed after five seconds instead of
    // hanging the test here.
    auto reading = std::async(std::launch::async, [&] { return load_rollout_history_command(path.string()); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // FAIL returns from the test, and the destructor of a future made by std::async waits for
      // its task, so a reader stuck in open would hang there. O_NONBLOCK makes this open fail at
      // once when no reader is waiting.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go on
      if (writer >= 0) ::close(writer);
      FAIL() << "the read blocked on the path";
    }
    auto got = reading.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("Failed to open rollout history " + path.string() + ": ")) << got.error();
  }
}

TEST_F(RolloutReadTest, InjectedContextIsHiddenOnlyInItsExactForms) {
  struct Case {
    std::vector<std::string> texts;
    bool shown;
  };
  // Leading white space and letter case do not matter, but the tag must open the text. A
  // skills_instructions block also needs its closing tag, and a skill block a name that is not
  // empty. One ordinary text is enough to show the whole message, so kSkill next to "hello" stays.
  const Case cases[] = {
      {{"  <ENVIRONMENT_CONTEXT>\n<cwd>/x</cwd>"}, false},
      {{"note: <environment_context>"}, true},
      {{"<skills_instructions>x</skills_instructions>"}, false},
      {{"<skills_instructions>"}, true},
      {{"# AGENTS.md instructions for /w\n..."}, false},
      {{"<user_instructions>be brief"}, false},
      {{"\t<User_Shell_Command>ls"}, false},
      {{"<Plan Mode on>"}, false},
      {{"<plan-mode-instructions>"}, false},
      {{kSkill}, false},
      {{kSkill, kSkill}, false},
      {{kSkill, "hello"}, true},
      {{"<user_instructions>", "hello"}, true},
      {{"<skill>\n<name></name>\n<path>/p</path>\nb\n</skill>"}, true},
      {{"hello"}, true},
  };
  for (const auto& c : cases) {
    const auto path = file(user_message(c.texts) + "\n");
    auto got = read_rollout_history(path, 0, std::nullopt, false);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), c.shown ? 1u : 0u) << c.texts[0];
  }
}

TEST(RolloutAppendTest, RecordsAreCompactSortedLinesAndMissingFoldersAreCreated) {
  velquor::testing::TempDir dir;
  const auto path = (dir.path() / "a" / "b" / "r.jsonl").string();
  // The blanks around the path must be trimmed, and the folders a and b do not exist yet. The
  // members go in with type first and b before a, so the expected line shows sorting at every
  // depth.
  ASSERT_TRUE(append_rollout_record("  " + path + " ", Json{{"type", "approval_decision"},
                                                            {"timestamp", "1767225600123"},
                                                            {"payload",
                                                             {{"method", "execCommandApproval"},
                                                              {"id", 7},
                                                              {"decision", "approved"},
                                                              {"params", {{"b", 1}, {"a", 2}}}}}}));
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(
      line,
      R"({"payload":{"decision":"approved","id":7,"method":"execCommandApproval","params":{"a":2,"b":1}},"timestamp":"1767225600123","type":"approval_decision"})");
  // No path and a path of blanks give the same message, so the check for an empty path has to come
  // after the trimming.
  EXPECT_EQ(append_rollout_record(std::nullopt, Json::object()).error(), "Missing rollout path for record append");
  EXPECT_EQ(append_rollout_record(std::string(" \t"), Json::object()).error(),
            "Missing rollout path for record append");
  EXPECT_TRUE(
      append_rollout_record(dir.path().string(), Json::object()).error().starts_with("Failed to open rollout "));
  // A lone 0xff byte is not UTF-8, and Json throws when asked to dump it; the append has to hand
  // that back as an error value.
  EXPECT_TRUE(
      append_rollout_record(path, Json{{"bad", "\xff"}}).error().starts_with("Failed to serialize rollout record: "));
}

TEST(RolloutAppendTest, ManyThreadsAppendingLeaveEveryLineWhole) {
  velquor::testing::TempDir dir;
  const auto path = (dir.path() / "r.jsonl").string();
  constexpr int kThreads = 16, kEach = 300;
  const std::string filler(3000, 'x');  // lines much larger than a pipe's atomic size
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while earlier threads run; path and filler are
    // shared by reference and outlive the threads because of the joins below. A failed ASSERT in
    // here ends only this thread's lambda.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(
            append_rollout_record(path, Json{{"type", "event_msg"}, {"payload", {{"t", t}, {"i", i}, {"f", filler}}}}));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::ifstream in(path);
  std::string line;
  int count = 0;
  // Holds the number expected next from each thread, starting at 0 for a thread not seen yet. A
  // thread appends one record after another, so its own numbers must come in order however the
  // threads interleave.
  std::map<int, int> next;
  while (std::getline(in, line)) {
    auto value = json::parse_strict(line);
    ASSERT_TRUE(value.has_value()) << "line " << count << " is broken";
    const int t = (*value)["payload"]["t"], i = (*value)["payload"]["i"];
    EXPECT_EQ(i, next[t]++);
    ++count;
  }
  // 16 threads with 300 records each make 4800 lines. The count catches records lost at the end of
  // a thread's run, which the order check cannot see.
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(RolloutOutcomeTest, AttemptClassificationTable) {
  const Json s = {{"type", "task_started"}}, c = {{"type", "task_complete"}}, a = {{"type", "turn_aborted"}},
             m = {{"type", "agent_message"}};
  struct Case {
    std::vector<Json> entries;
    AttemptFacts facts;
    AttemptOutcome expected;
  };
  // The flags are set by position. For a completed attempt the second alone gives AwaitingChoice;
  // adding the third gives Cancelled, adding the fourth DecisionPending, and adding the first
  // Uncertain.
  const AttemptFacts plain{}, internal{true}, choice{false, true}, decided{false, true, false, true},
      cancelled{false, true, true}, internal_choice{true, true};
  // The rows with no entries, an ending before the start, two starts or two endings are all
  // Uncertain. An aborted attempt is Interrupted with the first flag set and Cancelled with no
  // flag.
  const Case cases[] = {
      {{s, m}, plain, AttemptOutcome::Uncertain},
      {{s, m}, choice, AttemptOutcome::AwaitingChoice},
      {{s}, decided, AttemptOutcome::DecisionPending},
      {{s}, internal_choice, AttemptOutcome::Uncertain},
      {{}, choice, AttemptOutcome::Uncertain},
      {{s, a}, internal, AttemptOutcome::Interrupted},
      {{s, a}, plain, AttemptOutcome::Cancelled},
      {{s, c}, plain, AttemptOutcome::Complete},
      {{s, c}, internal, AttemptOutcome::Uncertain},
      {{s, c}, cancelled, AttemptOutcome::Cancelled},
      {{s, c}, internal_choice, AttemptOutcome::Uncertain},
      {{s, c}, choice, AttemptOutcome::AwaitingChoice},
      {{s, c}, decided, AttemptOutcome::DecisionPending},
      {{c, s}, plain, AttemptOutcome::Uncertain},
      {{s, s, c}, plain, AttemptOutcome::Uncertain},
      {{s, c, a}, plain, AttemptOutcome::Uncertain},
  };
  // The rows have no names, so this count from 0 tells which one failed.
  int row = 0;
  for (const auto& k : cases) {
    EXPECT_EQ(attempt_outcome_text(classify_attempt_outcome(k.facts, k.entries)), attempt_outcome_text(k.expected))
        << "row " << row;
    ++row;
  }
}

}  // namespace
}  // namespace velquor::morvanta
