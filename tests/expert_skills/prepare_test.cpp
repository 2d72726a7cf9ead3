// The preparation command: installation, the fallback to the installed catalogue, the
// refusal while an engine runs, and the command's arguments.
#include "expert_skills/prepare.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "expert_skills/installed_catalog.hpp"
#include "expert_skills/manifest.hpp"
#include "morvanta/pipe_engine.hpp"
#include "skill_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "commands/morvanta/prepare_expert_skills.hpp"

namespace velquor::expert_skills {
namespace {

using commands::morvanta::prepare_expert_skills;

using testing::make_expert;
using testing::PackageShelf;
using testing::skill_archive;
using testing::snapshot;
using testing::url_of;
using testing::write_file;
using velquor::testing::LogCapture;
using velquor::testing::TempDir;

// Runs the whole command with packages served from a shelf in memory. The state objects live as
// long as the test, so a second call sees what the first one installed.
class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelf_.put("pdf", skill_archive("pdf"));
    shelf_.put("xlsx", skill_archive("xlsx"));
    env_.fetchers = shelf_.factory();
    // Runs the job on the calling thread, so its work is finished when run_blocking returns.
    env_.run_blocking = [](const std::function<void()>& job) { job(); };
  }
  fs::path home() const { return tmp_ / "home"; }
  std::vector<experts::Expert> first() const { return {make_expert("writer", "1", {url_of("pdf")})}; }
  // Adds one package to the first list. Taking xlsx off the shelf therefore breaks this list while
  // the first stays installable.
  std::vector<experts::Expert> second() const { return {make_expert("writer", "2", {url_of("pdf"), url_of("xlsx")})}; }
  // An empty optional means that no list was handed in, which is not the same as an empty list.
  Result<std::string> prepare(const std::optional<std::vector<experts::Expert>>& list) {
    return prepare_expert_skills(state_, skills_, list, home(), env_);
  }

  // Members are built in the order of their declaration, and state_ takes its path from tmp_, so
  // tmp_ must stay above it.
  TempDir tmp_;
  PackageShelf shelf_;
  experts::InstallEnvironment env_;
  commands::morvanta::MorvantaState state_{tmp_ / "sessions", nullptr};
  ExpertSkillsState skills_;
};

TEST_F(PrepareTest, AnswersWithTheInstalledListInTheWritersForm) {
  auto answer = prepare(first());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, *experts_json_array(first()));
  // The first dereference goes through the lock's guard, the second through the optional list it
  // protects.
  EXPECT_EQ(**skills_.lock(), first());
  // An empty list is a valid request and is answered as such, without falling back to the
  // installed one.
  auto empty = prepare(std::vector<experts::Expert>{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "[]");
}

TEST_F(PrepareTest, FallsBackToTheInstalledCatalogue) {
  // Leaves an installed catalogue on disk, without which the fallback has nothing to return.
  ASSERT_TRUE(prepare(first()).has_value());
  LogCapture log;
  // No list handed in.
  auto restored = prepare(std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(*restored, *experts_json_array(first()));
  EXPECT_EQ(log.count("[expert] update failed; restoring the installed catalog: Unable to fetch the expert catalog"),
            1u);
  EXPECT_EQ(**skills_.lock(), first());

  // A failing installation: the older list, no error.
  shelf_.packages.erase(url_of("xlsx"));
  // pdf can still be fetched and only xlsx answers 404, so one missing package is enough to give
  // up the whole new list.
  auto older = prepare(second());
  ASSERT_TRUE(older.has_value()) << older.error();
  EXPECT_EQ(*older, *experts_json_array(first()));
  EXPECT_EQ(log.count("Unable to prepare expert writer: Skill download returned HTTP 404"), 1u);
}

TEST_F(PrepareTest, TheFallbackRewritesAMissingOrDamagedManifest) {
  ASSERT_TRUE(prepare(first()).has_value());
  const fs::path manifest = home() / "skills/.velquor-experts.json";
  const std::string good = testing::read_file(manifest);
  // The empty string stands for a deleted manifest. The second text is not JSON, and the third
  // parses but carries a fingerprint that does not fit the installed list.
  for (const std::string damage : {"", "{broken", R"({"fingerprint":"other","files":[]})"}) {
    if (damage.empty()) {
      fs::remove(manifest);
    } else {
      write_file(manifest, damage);
    }
    ASSERT_TRUE(prepare(std::nullopt).has_value());
    // The rebuilt manifest equals the first one byte for byte, so writing it must not depend on
    // time or on a varying order.
    EXPECT_EQ(testing::read_file(manifest), good);
  }
}

TEST_F(PrepareTest, FailsWhenNothingUsableIsInstalled) {
  // With neither a list nor an installation, the error joins both reasons, the original cause
  // first.
  auto none = prepare(std::nullopt);
  EXPECT_EQ(
      none.error(),
      "Unable to fetch the expert catalog; no usable installed expert catalog: No such file or directory (os error 2)");
  // A failed preparation leaves the list in memory unset, not empty.
  EXPECT_FALSE(skills_.lock()->has_value());

  shelf_.packages.clear();
  auto failed = prepare(first());
  EXPECT_EQ(failed.error(),
            "Unable to prepare expert writer: Skill download returned HTTP 404; no usable installed expert catalog: "
            "No such file or directory (os error 2)");
  EXPECT_FALSE(skills_.lock()->has_value());
}

TEST_F(PrepareTest, RefusesWhileAnEngineRunsAndTouchesNothing) {
  ASSERT_TRUE(prepare(first()).has_value());
  const auto before = snapshot(home());
  morvanta::testing::PipeEngine engine;  // an engine that runs
  *state_.client->lock() = engine.client;
  // Both ways into the command are tried, with a list and without one, since the refusal must come
  // before the fallback as well.
  for (const auto& list : {std::optional(second()), std::optional<std::vector<experts::Expert>>{}}) {
    EXPECT_EQ(prepare(list).error(), "Stop Morvanta before updating shared expert Skills");
    EXPECT_EQ(**skills_.lock(), first());
  }
  EXPECT_EQ(snapshot(home()), before);
  // Emptying the slot lifts the refusal, so the next error can only come from the missing home
  // directory.
  state_.client->lock()->reset();
  EXPECT_EQ(prepare_expert_skills(state_, skills_, first(), std::nullopt, env_).error(),
            "Home directory is unavailable");
}

TEST_F(PrepareTest, ASecondCallWaitsForTheFirst) {
  // Two signals steer the first call: `enter` reports that it has reached the fetch, and `release`
  // lets it go on. The shared future allows more than one fetcher request to wait for the same
  // release.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> enter;
  auto entered = enter.get_future();
  std::atomic<bool> first_done{false};
  experts::InstallEnvironment slow = env_;
  // The factory may be asked more than once, but a promise can be set only once, hence call_once.
  // A once_flag cannot be copied, so it sits behind a shared pointer that copies of the lambda
  // have in common.
  slow.fetchers = [&, inner = shelf_.factory(), once = std::make_shared<std::once_flag>()]() {
    std::call_once(*once, [&] { enter.set_value(); });
    released.wait();
    return inner();
  };
  // The explicit launch policy gives the call its own thread. A deferred task would not start
  // until its result was asked for, and wait_for would not report a timeout.
  auto one = std::async(std::launch::async, [&] {
    auto r = prepare_expert_skills(state_, skills_, first(), home(), slow);
    first_done = true;
    return r;
  });
  // The first preparation is under way (fetching, with the engine's slot held) before the second starts.
  if (entered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // The future from std::async waits for its task when destroyed, so leaving the test without
    // this release would hang it.
    release.set_value();
    FAIL() << "the first preparation never fetched";
  }
  auto two = std::async(std::launch::async, [&] {
    auto r = prepare(second());
    EXPECT_TRUE(first_done.load()) << "the second preparation ran before the first ended";
    return r;
  });
  // A timeout is the wanted result here: the second call must still be waiting while the first is
  // held.
  EXPECT_EQ(two.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  ASSERT_TRUE(one.get().has_value());
  ASSERT_TRUE(two.get().has_value());
  // The second call ran last, so its list is the one that stays.
  EXPECT_EQ(**skills_.lock(), second());
}

TEST(PrepareArguments, AreCheckedByTheRouterBeforeAnyWork) {
  // The test takes the row from the real command table, so it also checks that the command is
  // registered and has a handler.
  const auto* row = router::find_command(router::command_table(), "morvanta_prepare_expert_skills");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->handler, nullptr);
  TempDir tmp;
  ManagedStates states;
  states.morvanta = std::make_shared<commands::morvanta::MorvantaState>(tmp / "s", nullptr);
  states.skills = std::make_shared<ExpertSkillsState>();
  const auto expert = experts::to_json(make_expert("writer", "1", {}));
  // One required field is removed from an otherwise valid expert, so the error can only concern
  // that field.
  auto without_tags = expert;
  without_tags.erase("tags");
  struct Case {
    Json args;
    std::string error;  // empty: accepted
  };
  // An empty object, an empty array and an explicit null are all accepted as a call without a
  // list. Other values must be an array of complete experts.
  const std::vector<Case> cases = {
      {Json::object(), ""},
      {Json::array(), ""},
      {Json{{"experts", nullptr}}, ""},
      {Json{{"experts", Json::array({expert})}}, ""},
      {Json{{"experts", 5}},
       "invalid args `experts` for command `morvanta_prepare_expert_skills`: invalid type: "
       "integer `5`, expected a sequence"},
      {Json{{"experts", Json::object()}},
       "invalid args `experts` for command `morvanta_prepare_expert_skills`: "
       "invalid type: map, expected a sequence"},
      {Json{{"experts", Json::array({without_tags})}},
       "invalid args `experts` for command "
       "`morvanta_prepare_expert_skills`: missing field `tags`"},
  };
  for (const auto& c : cases) {
    // Only the decoding step runs. The handler is not called, so nothing is installed for the
    // accepted cases.
    auto decoded = router::decode_arguments(*row, Payload(c.args), states);
    EXPECT_EQ(decoded ? std::string() : decoded.error(), c.error) << c.args.dump();
  }
}

}  // namespace
}  // namespace velquor::expert_skills
