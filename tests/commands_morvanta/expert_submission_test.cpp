// The expert steps of the message send: the configuration check, the digest and the
// attempt record.
#include "commands/morvanta/expert_submission.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;

// The parse result is dereferenced unchecked, so the text must be JSON that read_prompt_parts
// accepts.
std::vector<PromptPart> parts(const char* text) { return *read_prompt_parts(Json::parse(text)); }

TEST(SubmissionDigest, CoversPartsLayoutAndDisplayOnly) {
  const auto base =
      submission_digest(parts(R"([{"type":"text","text":"hi"}])"), Json::parse(R"({"a":1,"b":2})"), Json(nullptr));
  // A SHA-256 digest has 32 bytes, written here as two hex digits each, which gives 64 characters.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, submission_digest(parts(R"([{"text":"hi","type":"text","extra":true}])"),
                                    Json::parse(R"({"b":2,"a":1})"), Json(nullptr)))
      << "member order and unknown members of the parts do not matter";
  // One trailing space in the text is enough to change the digest: part text is hashed as it
  // stands, not trimmed.
  EXPECT_NE(base, submission_digest(parts(R"([{"type":"text","text":"hi "}])"), Json::parse(R"({"a":1,"b":2})"),
                                    Json(nullptr)));
  EXPECT_NE(base, submission_digest(parts(R"([{"type":"text","text":"hi"}])"), Json::parse(R"({"a":1,"b":3})"),
                                    Json(nullptr)));
  // A null display and an empty object are different inputs, so "no display" cannot share a digest
  // with "empty display".
  EXPECT_NE(base, submission_digest(parts(R"([{"type":"text","text":"hi"}])"), Json::parse(R"({"a":1,"b":2})"),
                                    Json::object()));
  // The digest is SHA-256 of [[{"type":"text","text":"hi","path":null}],null,null].
  EXPECT_EQ(submission_digest(parts(R"([{"type":"text","text":"hi"}])"), Json(nullptr), Json(nullptr)),
            "cbe8b5df08cdc8173f1decb4b62c8fa96356909a7cafe52327956ff5422197ac");
}

// Fixture for one session, "s". The configuration lives in memory in state_ and the attempt
// history goes through a store under the temporary directory, so a test can set up either one
// without the other.
class ExpertSteps : public ::testing::Test {
 public:
  ExpertSteps() : state_(dir_ / "root", std::make_shared<expert_history::ExpertHistoryStore>(dir_ / "history")) {}

  // Puts the configuration for "s" straight into the session map. With the defaults it is ready,
  // has no digest yet and is a first run of logical task lt-1, so a test names only what it
  // varies.
  void configure(SubmissionState submission, bool ready = true, std::optional<std::string> digest = std::nullopt,
                 bool continuation = false, const std::string& logical = "lt-1") {
    ExpertSessionConfiguration c;
    c.context = experts::ExpertRunContext{"cfg-1", logical, continuation, experts::ExpertBadge{"e", "1", "E", "u"}};
    c.configuration_id = "cfg-1";
    c.model = "wrenfold-expert";
    c.ready = ready;
    c.submission = submission;
    c.submitted_digest = std::move(digest);
    // insert_or_assign lets a second call replace the earlier configuration instead of being
    // ignored.
    state_.expert_sessions.lock()->insert_or_assign("s", c);
  }
  // Saves a fresh history holding exactly the given attempts. A second call replaces the first,
  // which AttemptOrderingRules relies on to change an attempt it has already stored.
  void history(std::vector<expert_history::ExpertAttempt> attempts = {}) {
    auto h = expert_history::new_expert_history("s", "/r.jsonl");
    h.attempts = std::move(attempts);
    auto lock = state_.expert_history->acquire();
    ASSERT_TRUE(state_.expert_history->save(h));
  }
  // Reads the history back from the store, so checks see what was saved. Both dereferences are
  // unchecked: call history() first. The result is a copy, made while the lock is still held.
  expert_history::ExpertSessionHistory loaded() {
    auto lock = state_.expert_history->acquire();
    return **state_.expert_history->load("s");
  }
  // The nodes of the layout equal the parts (both are empty arrays), which is the condition under
  // which the recorded display drops the nodes.
  static Json display() { return Json::parse(R"({"parts":[],"layout":{"nodes":[],"version":1}})"); }

  // Must stay declared before state_: members are built in this order and destroyed in reverse, so
  // the directory exists when state_ takes its paths and outlives it.
  testing::TempDir dir_;
  MorvantaState state_;
};

TEST_F(ExpertSteps, ConfigurationCheck) {
  struct Case {
    const char* name;
    std::function<void(ExpertSteps&)> setup;
    std::optional<std::string> configuration_id;
    std::string expected;  // "without", "under", "already" or the error
  };
  // Each row is checked against the digest "d", so a stored "d" means the same submission and "x"
  // a different one. The unconfirmed row stores "d" too, and shows that even a matching digest
  // does not permit a resend.
  const Case cases[] = {
      {"no configuration, none named", [](ExpertSteps&) {}, std::nullopt, "without"},
      {"no configuration, one named", [](ExpertSteps&) {}, "cfg-1", "Expert session is not configured"},
      {"configured, none named", [](ExpertSteps& t) { t.configure(SubmissionState::NotSubmitted); }, std::nullopt,
       "The task's expert configuration is missing or no longer current"},
      {"configured, another named", [](ExpertSteps& t) { t.configure(SubmissionState::NotSubmitted); }, "cfg-0",
       "The task's expert configuration is missing or no longer current"},
      {"not ready", [](ExpertSteps& t) { t.configure(SubmissionState::NotSubmitted, false); }, "cfg-1",
       "The task's expert configuration is missing or no longer current"},
      {"not submitted", [](ExpertSteps& t) { t.configure(SubmissionState::NotSubmitted); }, "cfg-1", "under"},
      {"unconfirmed", [](ExpertSteps& t) { t.configure(SubmissionState::Unconfirmed, true, "d"); }, "cfg-1",
       "Expert task submission is unconfirmed; it must not be resent automatically"},
      {"submitted, same digest", [](ExpertSteps& t) { t.configure(SubmissionState::Submitted, true, "d"); }, "cfg-1",
       "already"},
      {"submitted, other digest", [](ExpertSteps& t) { t.configure(SubmissionState::Submitted, true, "x"); }, "cfg-1",
       "The expert configuration has already been used for a different submission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the rows independent of their order: a row whose setup does nothing would otherwise
    // see the configuration left by an earlier row.
    state_.expert_sessions.lock()->clear();
    c.setup(*this);
    auto decision = check_expert_submission(state_, "s", c.configuration_id, "d");
    std::string outcome;
    // The kind may be read only when the decision holds a value. A refusal is compared by its full
    // error text, so rewording a message breaks its row.
    if (!decision)
      outcome = decision.error();
    else if (decision->kind == SubmissionDecision::Kind::WithoutExpert)
      outcome = "without";
    else if (decision->kind == SubmissionDecision::Kind::UnderExpert)
      outcome = "under";
    else
      outcome = "already";
    EXPECT_EQ(outcome, c.expected);
    if (outcome == "under") {
      EXPECT_EQ(decision->model, "wrenfold-expert");
    }
  }
}

TEST_F(ExpertSteps, MarksMoveOnlyForward) {
  configure(SubmissionState::NotSubmitted);
  // Stores the digest together with the state; the configuration check later compares it with the
  // digest of a repeated send.
  mark_submission_unconfirmed(state_, "s", "digest");
  EXPECT_EQ(state_.expert_sessions.lock()->at("s").submission, SubmissionState::Unconfirmed);
  EXPECT_EQ(state_.expert_sessions.lock()->at("s").submitted_digest, "digest");
  mark_submission_submitted(state_, "s");
  EXPECT_EQ(state_.expert_sessions.lock()->at("s").submission, SubmissionState::Submitted);
  mark_submission_unconfirmed(state_, "other", "d");  // no configuration: nothing happens
  EXPECT_FALSE(state_.expert_sessions.lock()->contains("other"));
}

TEST_F(ExpertSteps, DisplayInputChecks) {
  // With a history in place, the refusals below can come only from the display input, not from an
  // uninitialized history.
  history();
  const auto context = experts::ExpertRunContext{"cfg-1", "lt-1", false, std::nullopt};
  EXPECT_EQ(record_expert_attempt(state_, "s", context, Json(nullptr), 0).error(),
            "Expert task display input is missing");
  // In turn: an array instead of an object, no parts, parts that are not an array, and a bare
  // string.
  for (const char* bad : {R"([])", R"({})", R"({"parts":{}})", R"("text")"}) {
    EXPECT_EQ(record_expert_attempt(state_, "s", context, Json::parse(bad), 0).error(),
              "Invalid expert task display input")
        << bad;
  }
  Json big = Json::parse(R"({"parts":[]})");
  // The text alone takes up the whole limit, so the braces and member names push the serialized
  // display over it. The shape is otherwise valid, leaving size as the only reason to refuse.
  big["text"] = std::string(kMaxExpertDisplayBytes, 'x');
  EXPECT_EQ(record_expert_attempt(state_, "s", context, big, 0).error(), "Invalid expert task display input");
  EXPECT_TRUE(loaded().attempts.empty()) << "nothing written on a refusal";
}

TEST_F(ExpertSteps, AttemptIsRecordedCompactedAndAccepted) {
  const auto context = experts::ExpertRunContext{"cfg-1", "lt-1", false, std::nullopt};
  // Recording does not create a history; one must have been saved before.
  EXPECT_EQ(record_expert_attempt(state_, "s", context, display(), 10).error(), "Expert history is not initialized");
  history();
  ASSERT_TRUE(record_expert_attempt(state_, "s", context, display(), 10));
  auto h = loaded();
  ASSERT_EQ(h.attempts.size(), 1u);
  EXPECT_EQ(h.attempts[0].start_offset, 10u);
  EXPECT_FALSE(h.attempts[0].accepted);
  EXPECT_FALSE(h.attempts[0].internal_stop);
  EXPECT_GT(h.attempts[0].submitted_at, 1'700'000'000'000u);
  // The dump lists layout before parts although display() writes them the other way round, because
  // nlohmann::json keeps object keys sorted.
  EXPECT_EQ(h.attempts[0].display.dump(), R"({"layout":{"version":1},"parts":[]})") << "nodes equal to parts dropped";
  // The later offset, 20 after 10, does not help: a configuration id can be used for one attempt
  // only.
  EXPECT_EQ(record_expert_attempt(state_, "s", context, display(), 20).error(),
            "Expert configuration was already submitted");
  // Acceptance is matched by configuration id, so cfg-0 does not touch the attempt recorded under
  // cfg-1.
  EXPECT_EQ(mark_attempt_accepted(state_, "s", "cfg-0").error(), "Expert submission record is missing");
  ASSERT_TRUE(mark_attempt_accepted(state_, "s", "cfg-1"));
  EXPECT_TRUE(loaded().attempts[0].accepted);
}

TEST_F(ExpertSteps, AttemptOrderingRules) {
  expert_history::ExpertAttempt earlier;
  earlier.context = experts::ExpertRunContext{"cfg-0", "lt-0", false, std::nullopt};
  earlier.start_offset = 100;
  history({earlier});
  // An attempt may not start before the previous one: 99 is below 100 and is refused, while the
  // equal offset 100 passes in the last case below.
  EXPECT_EQ(record_expert_attempt(state_, "s", {"cfg-1", "lt-1", false, std::nullopt}, display(), 99).error(),
            "Conversation history was truncated");
  // The configuration id is new, but lt-0 belongs to the earlier attempt, and only a continuation
  // may reuse a logical task.
  EXPECT_EQ(record_expert_attempt(state_, "s", {"cfg-1", "lt-0", false, std::nullopt}, display(), 100).error(),
            "Logical task identity was already used");
  EXPECT_EQ(record_expert_attempt(state_, "s", {"cfg-1", "lt-0", true, std::nullopt}, display(), 100).error(),
            "Expert continuation has no interrupted logical task")
      << "the last attempt was neither stopped internally nor decided";
  earlier.internal_stop = true;
  history({earlier});
  // The same call as the refused continuation above; only the internal stop on the stored attempt
  // has changed.
  EXPECT_TRUE(record_expert_attempt(state_, "s", {"cfg-1", "lt-0", true, std::nullopt}, display(), 100));
}

TEST_F(ExpertSteps, HistoryWithoutConfigurationBlocksPlainSends) {
  EXPECT_TRUE(require_no_expert_history(state_, "s"));
  // A history without a single attempt is already enough to block a plain send.
  history();
  EXPECT_EQ(require_no_expert_history(state_, "s").error(),
            "Restore expert task configuration before sending a message");
}

}  // namespace
}  // namespace velquor::commands::morvanta
