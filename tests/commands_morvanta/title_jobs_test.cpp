// The title queue's decisions, the job's texts and its directories, and jobs that get no
// thread.
#include "commands/morvanta/title_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/refusing_thread_starter.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

namespace fs = std::filesystem;

// The number fills both trailing fields, so job("a", 5) has the key {"a", 5} in every test here.
TitleJob job(const std::string& session, std::uint64_t seq) { return {session, {"text"}, seq, seq}; }

// Keeps the queue's own order, so a comparison with the result checks where a job waits as well as
// which jobs wait.
std::vector<TitleJobKey> queued_keys(const TitleJobQueue& queue) {
  std::vector<TitleJobKey> keys;
  for (const auto& j : queue.queued) keys.push_back(key_of(j));
  return keys;
}

// Sequence numbers are compared within one session only: b's 1 is accepted although a's 3 is
// already waiting.
TEST(TitleQueue, RequestsAreDecidedAgainstWaitingAndRunningJobs) {
  TitleJobQueue queue;
  EXPECT_EQ(enqueue_title_job(queue, job("a", 3)), TitleRequestDecision::Queued);
  EXPECT_EQ(enqueue_title_job(queue, job("b", 1)), TitleRequestDecision::Queued);
  // The same session and number as a waiting job adds nothing, which is why the size below stays
  // at 2.
  EXPECT_EQ(enqueue_title_job(queue, job("a", 3)), TitleRequestDecision::AlreadyQueued);
  EXPECT_EQ(queue.queued.size(), 2u);
  // A higher number removes the session's waiting job and joins at the back. The 3 stood ahead of
  // b, but its replacement 5 stands behind b, so a session gives up its place by asking again.
  EXPECT_EQ(enqueue_title_job(queue, job("a", 5)), TitleRequestDecision::Queued) << "replaces the waiting 3";
  EXPECT_EQ(queued_keys(queue), (std::vector<TitleJobKey>{{"b", 1}, {"a", 5}}));
  // 4 is below the 5 that now waits for the same session, so the older request is turned away.
  EXPECT_EQ(enqueue_title_job(queue, job("a", 4)), TitleRequestDecision::Overtaken);

  // The running set is filled by hand. Session c has nothing waiting, so the next two answers can
  // come from the running job alone.
  queue.running.insert({"c", 5});
  EXPECT_EQ(enqueue_title_job(queue, job("c", 5)), TitleRequestDecision::AlreadyRunning);
  EXPECT_EQ(enqueue_title_job(queue, job("c", 4)), TitleRequestDecision::Overtaken);
  // A running job does not block a newer number of its own session; only an equal or a lower one
  // is refused.
  EXPECT_EQ(enqueue_title_job(queue, job("c", 7)), TitleRequestDecision::Queued) << "may start while 5 runs";
}

// Taking a job also enters its key in the running set, and that set is what the limit of two is
// measured against.
TEST(TitleQueue, AtMostTwoRunInQueueOrder) {
  TitleJobQueue queue;
  for (const char* s : {"a", "b", "c"}) enqueue_title_job(queue, job(s, 1));
  EXPECT_EQ(take_next_title_job(queue)->session_id, "a");
  EXPECT_EQ(take_next_title_job(queue)->session_id, "b");
  // c is still waiting here; the empty result comes from a and b holding both slots.
  EXPECT_FALSE(take_next_title_job(queue));
  // Erasing the key stands for the end of a's job. It frees one slot, and the next take hands out
  // c.
  queue.running.erase({"a", 1});
  EXPECT_EQ(take_next_title_job(queue)->session_id, "c");
  EXPECT_FALSE(take_next_title_job(queue));
}

// Blank texts are dropped and the others trimmed; when more than five are given, the oldest go and
// the remaining ones keep their order.
TEST(TitleQueue, PromptTextsAreTheLastFiveNonBlankOnes) {
  EXPECT_EQ(choose_title_prompt_texts({" first ", "   ", "", "second"}), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(choose_title_prompt_texts({"1", "2", "3", "4", "5", "6", "7"}),
            (std::vector<std::string>{"3", "4", "5", "6", "7"}));
  // Texts of white space alone leave an empty list, not a list of empty strings.
  EXPECT_TRUE(choose_title_prompt_texts({" ", "\n"}).empty());
}

// Two limits apply to a title: 30 characters and 60 bytes of UTF-8, whichever is reached first.
// The three long replies built below each test a different side of this.
TEST(TitleText, RepliesAreCutToTitles) {
  struct Case {
    std::string reply;
    std::string title;  // empty: fails
  };
  const std::string forty(40, 'x');
  // The Chinese sign takes 3 bytes, so 25 of them are 75 bytes and the byte limit cuts them to 60,
  // which is 20 whole characters. The accented letter takes 2 bytes, so 30 of them meet both
  // limits exactly and stay whole.
  std::string chinese25, wide30;
  for (int i = 0; i < 25; ++i) chinese25 += "标";
  for (int i = 0; i < 30; ++i) wide30 += "\u00e9";
  // Only one leading label is removed, so a second "Title:" belongs to the title. Heading and list
  // marks, quotes and backticks go from the ends, while the underscore inside code_name stays. The
  // last reply is nothing but quotes and spaces, so no title is left.
  const Case cases[] = {
      {"标题：《季度报告汇总》。", "季度报告汇总"},
      {"Title: Title: Budget", "Title: Budget"},
      {"## Weekly plan\nmore text", "Weekly plan"},
      {"- * \"Trip notes\"", "Trip notes"},
      {"`code_name`", "code_name"},
      {forty, forty.substr(0, 30)},
      {chinese25, chinese25.substr(0, 60)},
      {wide30, wide30},
      {"\u201c\" '\u201d", ""},
  };
  for (const auto& c : cases) {
    auto title = clean_generated_title(c.reply);
    if (c.title.empty()) {
      // ASSERT leaves the test before error() is read from a result that holds a title.
      ASSERT_FALSE(title) << c.reply;
      EXPECT_EQ(title.error(), "Title generation returned an empty title");
    } else {
      ASSERT_TRUE(title) << c.reply;
      EXPECT_EQ(*title, c.title) << c.reply;
    }
  }
}

TEST(TitleText, AssistantTextOfItems) {
  using J = nlohmann::json;
  // Text parts are joined with nothing between them, and the image part is passed over.
  EXPECT_EQ(
      message_item_text(J::parse(
          R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"A"},{"type":"image"},{"type":"text","text":"B"}]})")),
      "AB");
  // An object whose single member holds the message is unwrapped first, and the text is trimmed.
  // The case with both "a" and "b" below has no such single member and gives no text.
  EXPECT_EQ(message_item_text(J::parse(R"({"AgentMessage":{"message":" wrapped "}})")), "wrapped");
  EXPECT_FALSE(message_item_text(J::parse(R"({"type":"message","role":"user","content":"mine"})")));
  EXPECT_FALSE(message_item_text(J::parse(R"({"type":"reasoning","text":"x"})")));
  EXPECT_FALSE(message_item_text(J::parse(R"({"a":{},"b":{}})")));
  // A text that is blank after trimming counts as no text at all, not as an empty one.
  EXPECT_FALSE(message_item_text(J::parse(R"({"type":"message","text":"  "})")));
  EXPECT_EQ(content_text(J::parse(R"({"content":"inner"})")), "inner");
}

TEST(TitleText, PromptListsTheTextsByNumber) {
  const std::string prompt = build_title_prompt({" one ", "two", "three"});
  EXPECT_TRUE(prompt.starts_with("===CRITICAL===\n你是 Velquor 的会话标题生成器。"));
  EXPECT_TRUE(prompt.ends_with("用户请求：\n1. one\n2. two\n3. three")) << prompt;
  const std::string instructions = title_base_instructions();
  // Six line feeds separate seven lines; an eighth piece of text or a closing line feed would
  // change the count.
  EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 6);
  EXPECT_TRUE(instructions.ends_with("Output only the final title text.")) << "no line feed after the last line";
}

// The last part of the folder name is a counter that starts at 0 and goes up while the name is
// taken, so equal times and numbers still give separate folders.
TEST(TitleJobDirectory, TwoJobsOfTheSameMillisecondAndNumberGetTwoFolders) {
  velquor::testing::TempDir root;
  auto first = allocate_title_job_directory(root.path(), 1000, 1);
  auto second = allocate_title_job_directory(root.path(), 1000, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "title-job-1000-1-0");
  EXPECT_EQ(second->filename(), "title-job-1000-1-1");
  fs::remove_all(*first);
  EXPECT_TRUE(fs::is_directory(*second)) << "removing one job's folder leaves the other";

  // Occupies the counters 0 to 99 for time 7 and number 2. With all hundred taken, the allocation
  // gives up with an error instead of counting on.
  for (int i = 0; i < 100; ++i) fs::create_directories(root.path() / ("title-job-7-2-" + std::to_string(i)));
  auto full = allocate_title_job_directory(root.path(), 7, 2);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Failed to allocate a unique title job directory");
  // A missing parent is reported as a failed creation, a different error from the one for used-up
  // names.
  auto missing_root = allocate_title_job_directory(root.path() / "gone", 7, 2);
  ASSERT_FALSE(missing_root);
  EXPECT_TRUE(missing_root.error().starts_with("Failed to create title job directory")) << "no recursive create";
}

TEST(TitleJobStart, AJobThatGetsNoThreadIsReportedFailedAndHoldsUpNoLaterTitle) {
  struct Case {
    const char* name;
    int threads_before_refusing;
  };
  // With one thread the first worker runs and its job gets none; the second request's
  // worker gets none either and works on the requesting thread.
  for (const auto& c : {Case{"no thread at all", 0}, Case{"a thread for the first worker only", 1}}) {
    SCOPED_TRACE(c.name);
    velquor::testing::TempDir root;
    velquor::testing::FakeApp app(velquor::testing::make_states(root.path()));
    velquor::testing::LogCapture log;
    // The starter grants the given number of threads and refuses after that, so 0 and 1 put the
    // first refusal at the worker or at the job.
    runtime::ThreadGroup tasks("refusing-title", velquor::testing::refusing_thread_starter(c.threads_before_refusing));
    auto context = title_job_context(app, *app.states().morvanta, *app.states().titles);
    // Must come before the first request, since the context otherwise keeps the task group it was
    // made with.
    context.tasks = &tasks;
    request_session_title(context, "a", {"first task"}, 1, 1);
    // Waiting here finishes everything for session a before b is requested; without it the order
    // of the events below would not be fixed.
    ASSERT_TRUE(tasks.join_for(std::chrono::seconds(10))) << "the group waits for a thread that never started";
    request_session_title(context, "b", {"second task"}, 1, 1);
    ASSERT_TRUE(tasks.join_for(std::chrono::seconds(10)));

    std::vector<std::string> seen;
    for (const auto& [name, payload] : app.events()) seen.push_back(name + " " + payload.value("sessionId", ""));
    // Both cases must give the same six events. A job without a thread is still announced as
    // started before it is reported failed, so each session sees a complete sequence.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"session-title-generation-queued a", "session-title-generation-started a",
                                        "session-title-generation-failed a", "session-title-generation-queued b",
                                        "session-title-generation-started b", "session-title-generation-failed b"}));
    auto queue = app.states().morvanta->title_jobs->lock();
    // A slot left behind would count against the limit of two and hold up later titles.
    EXPECT_TRUE(queue->running.empty()) << "a job that never ran keeps its running slot";
    EXPECT_TRUE(queue->queued.empty());
    EXPECT_EQ(log.count("[session-title] generation failed session=a seq=1 error=unable to start the title job: "), 1u)
        << log.text();
  }
}

}  // namespace
}  // namespace velquor::commands::morvanta
