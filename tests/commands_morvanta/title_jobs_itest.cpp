// Title generation against the stand-in engine: the events of a job, at most two jobs at a
// time, newer requests replacing waiting older ones, outdated titles dropped silently,
// failures reported, and side conversations that never reach the window.
#include <gtest/gtest.h>

#include <set>

#include "commands/morvanta/engine_control.hpp"
#include "commands/morvanta/title_jobs.hpp"
#include "commands/session_title/store.hpp"
#include "commands_morvanta/sessions_harness.hpp"
#include "setup_app.hpp"
#include "support/log_capture.hpp"

namespace velquor::commands::morvanta::testing {
namespace {

// Fixture helpers for the flow the tests share: record a prompt, hand the recorded values to the
// generator, then watch events, the job queue, the job folders and the title file. Jobs run in the
// background, so tests poll these helpers through wait_for before asserting on results.
class TitleJobs : public SessionsFixture {
 protected:
  // Uses EXPECT because a gtest ASSERT cannot leave a function that returns a value. The returned
  // JSON carries promptTextsForTitle, promptTextCount and generationSeq, which generate passes on
  // unchanged.
  Json record(const std::string& session, const std::string& text) {
    auto recorded = call("session_title_record_prompt", {{"sessionId", session}, {"text", text}});
    EXPECT_TRUE(recorded.ok) << recorded.error;
    return recorded.value;
  }
  // A null reply only means the request was accepted. The outcome arrives later as session-title
  // events, so callers have to wait for those.
  void generate(const std::string& session, const Json& recorded) {
    auto asked = call("morvanta_generate_session_title", {{"sessionId", session},
                                                          {"promptTexts", recorded["promptTextsForTitle"]},
                                                          {"promptTextCount", recorded["promptTextCount"]},
                                                          {"generationSeq", recorded["generationSeq"]}});
    EXPECT_TRUE(asked.ok) << asked.error;
    EXPECT_TRUE(asked.value.is_null());
  }
  // The title events in order, as "<kind> <session> <seq>".
  std::vector<std::string> title_events() {
    std::vector<std::string> out;
    for (auto& [name, payload] : app_.events()) {
      // Other events are skipped and the shared prefix is cut off, so session-title-updated for
      // session s with sequence 1 becomes "updated s 1". A missing sequence would read as 0.
      if (!name.starts_with("session-title-")) continue;
      out.push_back(name.substr(std::string("session-title-").size()) + " " + payload.value("sessionId", "") + " " +
                    std::to_string(payload.value("generationSeq", 0)));
    }
    return out;
  }
  std::size_t count_events(const std::string& name, const std::string& session) {
    std::size_t n = 0;
    for (auto& payload : events(name)) n += payload.value("sessionId", "") == session;
    return n;
  }
  fs::path jobs_root() { return session_title_jobs_root(app_.states().titles->path); }
  bool jobs_idle() {
    // Both lists are read under one lock, so a job moving from queued to running cannot be missed
    // between the two checks.
    auto queue = state().title_jobs->lock();
    return queue->running.empty() && queue->queued.empty();
  }
  // The root folder may not exist at all, which counts as no leftovers just like an empty one.
  bool no_job_folders() { return !fs::exists(jobs_root()) || fs::is_empty(jobs_root()); }
  session_title::SessionTitleEntry entry(const std::string& session) {
    // Reads the title file again on each call, so the tests check what was stored on disk and not
    // what an event claimed.
    return session_title::read_session_title_file(app_.states().titles->path)->sessions[session];
  }
  // Every relayed engine event belongs to one of the task sessions.
  void expect_only_task_events(const std::set<std::string>& sessions) {
    // With an empty set, a single relayed event is already a failure.
    for (auto& event : events("morvanta-event")) {
      EXPECT_TRUE(sessions.contains(event.value("conversationId", ""))) << event.dump();
    }
  }
};

TEST_F(TitleJobs, TitleIsGeneratedStoredAndItsSideConversationRemoved) {
  start();
  auto task = new_session();
  const Json recorded = record(task.id, "Plan the quarterly budget review meeting");
  ASSERT_EQ(recorded["shouldGenerate"], true);
  generate(task.id, recorded);
  // Waits for the event and the idle queue together, so the test does not depend on which of the
  // two comes first.
  ASSERT_TRUE(wait_for([&] { return count_events("session-title-updated", task.id) == 1 && jobs_idle(); }));

  EXPECT_EQ(title_events(),
            (std::vector<std::string>{"generation-queued " + task.id + " 1", "generation-started " + task.id + " 1",
                                      "updated " + task.id + " 1"}));
  const Json updated = events("session-title-updated").front();
  // The stored title is the first 30 characters of the prompt, cut inside the word "review".
  EXPECT_EQ(updated["title"], "Plan the quarterly budget revi");
  EXPECT_EQ(updated["promptTextCount"], 1);
  EXPECT_EQ(entry(task.id).title, "Plan the quarterly budget revi");
  EXPECT_EQ(entry(task.id).last_title_prompt_count, 1u);

  auto turns = received("sendUserTurn");
  // The test sends no message to the task itself, so the single turn the engine received is the
  // title job's own.
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["params"]["sandboxPolicy"], Json({{"mode", "read-only"}}))
      << "the hidden conversation never runs with full access";
  EXPECT_EQ(turns[0]["params"]["model"], "wrenfold0.1");
  // Folder removal is awaited separately because an idle queue does not by itself show that the
  // folder is gone.
  ASSERT_TRUE(wait_for([&] { return no_job_folders(); }));
  EXPECT_EQ(state().background_conversations->lock()->size(), 1u)
      << "the side conversation stays hidden while its engine runs, so late events never reach the window";
  auto listed = call("morvanta_list_sessions");
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.value.dump().find("title-job-"), std::string::npos) << listed.value.dump();
  expect_only_task_events({task.id});
}

TEST_F(TitleJobs, NeverMoreThanTwoRunAndANewerRequestReplacesTheWaitingOne) {
  start();
  auto a = new_session(), b = new_session(), c = new_session();
  // Sessions a and b must still occupy both slots while c makes its two requests; otherwise c's
  // first request could start instead of being replaced.
  generate(a.id, record(a.id, "[[title-late 800]] first task"));
  generate(b.id, record(b.id, "[[title-late 800]] second task"));
  const Json c1 = record(c.id, "[[title-late 100]] third task");
  generate(c.id, c1);
  Json c2;
  // Four more prompts bring c to five, yet the sequence only moves from 1 to 2, so it does not
  // advance with each prompt. Only the last result is used for the second request.
  for (int i = 2; i <= 5; ++i) c2 = record(c.id, "[[title-late 100]] third task, step " + std::to_string(i));
  ASSERT_EQ(c2["generationSeq"], 2);
  generate(c.id, c2);
  // An ordinary turn runs in a while its title is being made; the turn_ended check below shows it
  // still completes.
  ASSERT_TRUE(send(a.id, "hello while titles run").ok);

  ASSERT_TRUE(wait_for([&] {
    return count_events("session-title-updated", a.id) == 1 && count_events("session-title-updated", b.id) == 1 &&
           count_events("session-title-updated", c.id) == 1 && jobs_idle();
  }));
  // Replays the events to find the peak. Starts of a and b give 2, an update gives 1, the start of
  // c gives 2 again. This works because each started job here ends with an updated or failed
  // event; a silently dropped title would leave the count too high.
  int running = 0, most = 0;
  for (const auto& line : title_events()) {
    if (line.starts_with("generation-started")) most = std::max(most, ++running);
    if (line.starts_with("updated") || line.starts_with("generation-failed")) --running;
  }
  EXPECT_LE(most, 2) << ::testing::PrintToString(title_events());
  const auto all = title_events();
  EXPECT_EQ(std::count(all.begin(), all.end(), "generation-queued " + c.id + " 1"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "generation-queued " + c.id + " 2"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "generation-started " + c.id + " 1"), 0) << "replaced while waiting";
  EXPECT_EQ(events("session-title-updated").back()["sessionId"], c.id) << "the third waited for a free slot";
  // The title comes from the newest prompt, without the bracketed marker that steers the engine.
  EXPECT_EQ(entry(c.id).title, "third task, step 5");
  EXPECT_TRUE(turn_ended(a.id));
  expect_only_task_events({a.id, b.id, c.id});
}

TEST_F(TitleJobs, OutdatedTitleIsDroppedWithoutEvent) {
  start();
  auto task = new_session();
  generate(task.id, record(task.id, "[[title-late 1000]] draft the letter"));
  // The rename has to come after the job has started, so that the title becomes outdated while it
  // is being generated.
  ASSERT_TRUE(wait_for([&] { return count_events("session-title-generation-started", task.id) == 1; }));
  ASSERT_TRUE(call("session_title_set_manual", {{"sessionId", task.id}, {"title", "My own name"}}).ok);
  // A dropped title sends no event, so the idle queue and removed folder are the only signs that
  // the job is over.
  ASSERT_TRUE(wait_for([&] { return jobs_idle() && no_job_folders(); }));
  // An absent event cannot be waited for, so this pause gives a wrongly sent one time to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_events("session-title-updated", task.id), 0u);
  EXPECT_EQ(count_events("session-title-generation-failed", task.id), 0u);
  EXPECT_EQ(entry(task.id).title, "My own name");
  EXPECT_EQ(entry(task.id).source, "manual");
}

TEST_F(TitleJobs, FailuresAreReportedOnceAndCleanedUp) {
  start();
  velquor::testing::LogCapture log;
  // Each case pairs a prompt and sandbox mode with the log text its failure must leave. The texts
  // differ, so one log capture can serve all cases and still expect a count of exactly 1.
  struct Case {
    std::string prompt;
    std::string sandbox;
    std::string logged;
  };
  const Case cases[] = {
      {"[[title-fail]] summarise", "read-only", "error=title engine failure"},
      {"[[title-hang]] summarise", "read-only", "error=Title generation timed out"},
      {"summarise", "full-trust", "error=unknown sandbox mode: full-trust"},
  };
  for (const auto& c : cases) {
    auto task = new_session();
    const Json recorded = record(task.id, c.prompt);
    // The context is built here instead of going through the command, so that the sandbox mode and
    // a short reply deadline can be set. The deadline lets the unanswered prompt fail after 1.5
    // seconds.
    auto context = title_job_context(app_, state(), *app_.states().titles);
    context.sandbox_mode = c.sandbox;
    context.reply_deadline = 1500ms;
    request_session_title(context, task.id, {c.prompt}, recorded["promptTextCount"], recorded["generationSeq"]);
    ASSERT_TRUE(wait_for([&] { return count_events("session-title-generation-failed", task.id) == 1 && jobs_idle(); }))
        << c.prompt;
    const Json failed = events("session-title-generation-failed").back();
    // The whole payload is compared, so the error text may appear in the log but not in the event.
    // A new session per case keeps both numbers at 1.
    EXPECT_EQ(failed, Json({{"sessionId", task.id}, {"promptTextCount", 1}, {"generationSeq", 1}}));
    EXPECT_EQ(log.count(c.logged), 1u) << log.text();
    EXPECT_EQ(entry(task.id).title, "");
    EXPECT_EQ(count_events("session-title-updated", task.id), 0u);
  }
  ASSERT_TRUE(wait_for([&] { return no_job_folders(); }));
  expect_only_task_events({});
}

TEST_F(TitleJobs, ExitEndsTheTitleJobsBeforeTheApplicationGoes) {
  // The window the jobs report to goes away right after the exit path, as the program's does.
  auto window = std::make_unique<velquor::testing::FakeApp>(app_.states());
  prepare_skills();
  // The engine is started with this separate window instead of the fixture's app_, so the jobs'
  // events collect in window and app_ stays free of title events until the last check.
  ASSERT_TRUE(morvanta::morvanta_start(*window, state(), *app_.states().skills, *app_.states().titles));
  auto context = title_job_context(*window, state(), *app_.states().titles);
  std::vector<std::string> sessions;
  // Three jobs that get no answer fill both slots and leave one waiting, so the exit meets running
  // and queued work at once.
  for (int i = 0; i < 3; ++i) {
    auto task = new_session();
    const Json recorded = record(task.id, "[[title-hang]] never answered " + std::to_string(i));
    request_session_title(context, task.id, recorded["promptTextsForTitle"], recorded["promptTextCount"],
                          recorded["generationSeq"]);
    sessions.push_back(task.id);
  }
  const auto window_events = [&](const std::string& name) {
    std::size_t n = 0;
    for (auto& [event, payload] : window->events()) n += event == name;
    return n;
  };
  ASSERT_TRUE(wait_for([&] { return window_events("session-title-generation-started") == 2; }));

  const auto asked = std::chrono::steady_clock::now();
  shutdown_engine_on_exit(window->states());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the exit keeps its bound";
  // This must hold before window is destroyed below, since the jobs report to it.
  EXPECT_EQ(state().title_tasks.running(), 0u) << "a title job still reports to an application that is going away";
  EXPECT_EQ(window_events("session-title-generation-failed"), 2u) << "the running jobs ended before the exit did";
  EXPECT_EQ(window_events("session-title-generation-started"), 2u) << "the waiting job never starts";
  EXPECT_TRUE(jobs_idle());
  window.reset();
  // A request that comes in while exiting is dropped.
  request_session_title(title_job_context(app_, state(), *app_.states().titles), sessions[0], {"late"}, 1, 9);
  EXPECT_EQ(state().title_tasks.running(), 0u);
  // The late request was aimed at app_, so an empty list shows that it was not even announced as
  // queued.
  EXPECT_TRUE(title_events().empty());
}

// The engine is never started here. Recording a prompt still works, and the job is announced as
// started before it fails, so a listener sees the same start and end as for other failures.
TEST_F(TitleJobs, WithoutEngineTheJobFails) {
  const Json recorded = record("s", "no engine");
  generate("s", recorded);
  ASSERT_TRUE(wait_for([&] { return count_events("session-title-generation-failed", "s") == 1 && jobs_idle(); }));
  EXPECT_EQ(count_events("session-title-generation-started", "s"), 1u);
}

}  // namespace
}  // namespace velquor::commands::morvanta::testing
