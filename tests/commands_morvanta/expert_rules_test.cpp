// The rules of the expert commands that need no engine: the instruction text, the offer
// checks, the markup and execution tests, recovery classification over rollout fixtures,
// decisions with an injected clock, the policy rules, and concurrent history writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "commands/morvanta/expert_commands.hpp"
#include "commands/morvanta/expert_instructions.hpp"
#include "expert_history/store.hpp"
#include "morvanta/pipe_engine.hpp"
#include "morvanta/rollout.hpp"
#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using expert_history::ExpertAttempt;
using expert_history::ExpertChoiceOffer;

// The newline after the opening tag and the one before the closing tag are separate, so empty
// content still gives two newlines in a row. The grammar cases depend on this: the two-newline
// form is accepted and the one-newline form is refused.
std::string block(const std::string& tag, const std::string& content) {
  return "<" + tag + ">\n" + content + "\n</" + tag + ">";
}

// Each text goes through the validator whole, and the table covers both sides of each separator
// rule. Blocks may come in either order with exactly one blank line between them. One trailing
// blank line is allowed, but a third newline or any other text after it is not. Content may hold
// blank lines and foreign tags such as `<b>`, but not the block's own opening tag.
TEST(ExpertInstructions, Grammar) {
  const std::string a = block("velquor_experts_instructions", "Use experts.");
  const std::string b = block("velquor_active_expert", "You are the writer.");
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {b, true},
      {a + "\n\n" + b, true},
      {b + "\n\n" + a, true},
      {a + "\n\n" + b + "\n\n", true},
      {b + "\n\n", true},
      {"<velquor_active_expert>\n\n</velquor_active_expert>", true},
      {block("velquor_active_expert", "line one\n\nline two <b>"), true},
      {"", false},
      {a + "\n\n\n" + b, false},
      {a + "\n" + b, false},
      {" " + b, false},
      {b + "\n\n" + b, false},
      {block("velquor_active_expert", "<velquor_active_expert>"), false},
      {"<velquor_active_expert>\n</velquor_active_expert>", false},
      {block("velquor_other", "x"), false},
      {b + "\n\ntrailing", false},
      {b + "\n\n\n", false},
      {b + "x", false},
      {"<velquor_active_expert>" + std::string("x") + "\n</velquor_active_expert>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_expert_instructions(c.text), c.valid) << Json(c.text).dump();

  const std::string open = "<velquor_active_expert>\n", close = "\n</velquor_active_expert>";
  // The filler is what remains of the limit once the tags are counted: 24 bytes of opening and 25
  // of closing leave 4194304 - 49 = 4194255 x's. The limit therefore applies to the whole text,
  // tags included.
  const std::string exact = open + std::string(kMaxExpertInstructionBytes - open.size() - close.size(), 'x') + close;
  ASSERT_EQ(exact.size(), 4194304u);
  EXPECT_TRUE(is_valid_expert_instructions(exact));
  const std::string over = open + std::string(kMaxExpertInstructionBytes - open.size() - close.size() + 1, 'x') + close;
  EXPECT_FALSE(is_valid_expert_instructions(over));
}

// The identity is compared as text, so spacing, key order and escaping matter: no spaces, the
// quote escaped, the slash left bare. Without an expert the first element is null, which keeps the
// other four in their places.
TEST(ExpertInstructions, IdentityIsTheCompactArray) {
  EXPECT_EQ(*expert_configuration_identity(std::nullopt, "a\"b/", "m", "lt", true), R"([null,"a\"b/","m","lt",true])");
  experts::Expert expert;
  expert.id = "w";
  const auto with = *expert_configuration_identity(expert, "i", "m", "lt", false);
  // The keys come in the expert's own order, not sorted: `skill_package_urls` stands before `id`.
  // Serializing through a sorted JSON object would change every identity.
  EXPECT_TRUE(with.starts_with(R"([{"skill_package_urls":null,"id":"w",)")) << with;
  EXPECT_TRUE(with.ends_with(R"(},"i","m","lt",false])")) << with;
}

experts::Expert expert_named(const std::string& id) {
  experts::Expert e;
  e.id = id;
  e.version = "1";
  e.name = id;
  e.icon_url = "u";
  return e;
}

// The id goes in unescaped, so callers must pass ids without quotes or angle brackets.
std::string call_markup(const std::string& id) {
  return "<expert_call name=\"" + id + "\"><reason>fits</reason></expert_call>";
}

// This is a valid offer for the tests to break one field at a time. The question must name the
// same expert as the target, so both say `writer`. The expiry of 1000 is the boundary that the
// decision tests probe with 999 and 1000.
ExpertChoiceOffer recommend(const std::string& request_id = "r") {
  ExpertChoiceOffer offer;
  offer.request_id = request_id;
  offer.original_question = call_markup("writer");
  offer.kind = "recommend";
  offer.expires_at = 1000;
  offer.target = expert_named("writer");
  return offer;
}

TEST(ExpertOffers, ChecksAtTheirBoundaries) {
  // A question may carry this tag instead of the call markup, and its kind and id must agree with
  // the offer. It is 63 bytes long, so the 16 KiB case adds 16321 q's and the refused case 16322.
  const std::string prefix = "<__velquor_expert_v1__>recommend:writer</__velquor_expert_v1__>";
  struct Case {
    const char* name;
    std::function<void(ExpertChoiceOffer&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"as sent", [](ExpertChoiceOffer&) {}, true},
      {"request id 128 bytes", [](ExpertChoiceOffer& o) { o.request_id = std::string(128, 'r'); }, true},
      {"request id 129 bytes", [](ExpertChoiceOffer& o) { o.request_id = std::string(129, 'r'); }, false},
      {"empty request id", [](ExpertChoiceOffer& o) { o.request_id.clear(); }, false},
      {"prefixed question of 16 KiB",
       [&](ExpertChoiceOffer& o) { o.original_question = prefix + std::string(16384 - prefix.size(), 'q'); }, true},
      {"prefixed question of 16 KiB + 1",
       [&](ExpertChoiceOffer& o) { o.original_question = prefix + std::string(16385 - prefix.size(), 'q'); }, false},
      {"prefix of another kind",
       [&](ExpertChoiceOffer& o) {
         // The tag is well formed and names the right expert, but it says `switch` while the
         // offer's kind is still `recommend`.
         o.original_question = "<__velquor_expert_v1__>switch:writer</__velquor_expert_v1__>";
       },
       false},
      {"markup naming another expert", [](ExpertChoiceOffer& o) { o.original_question = call_markup("reader"); },
       false},
      {"expiresAt 0", [](ExpertChoiceOffer& o) { o.expires_at = 0; }, false},
      {"recommend with a selection", [](ExpertChoiceOffer& o) { o.selected = expert_named("reader"); }, false},
      {"Recommend in another case", [](ExpertChoiceOffer& o) { o.kind = "Recommend"; }, false},
      {"switch without a selection", [](ExpertChoiceOffer& o) { o.kind = "switch"; }, false},
      {"switch to the selected expert",
       [](ExpertChoiceOffer& o) {
         o.kind = "switch";
         // Only the id equals the target's; the version and name differ. The refusal shows that a
         // switch compares experts by id, so an older version of the same expert is no switch.
         o.selected = experts::ExpertBadge{"writer", "0", "W", "u"};
       },
       false},
      {"switch to another expert",
       [](ExpertChoiceOffer& o) {
         o.kind = "switch";
         // The question still names `writer`, the target. In a switch the markup has to match the
         // expert being switched to, not the selected one.
         o.selected = experts::ExpertBadge{"reader", "0", "R", "u"};
       },
       true},
  };
  for (const auto& c : cases) {
    // A fresh offer for each case keeps one case's change from leaking into the next.
    auto offer = recommend();
    c.change(offer);
    auto checked = check_expert_offer(offer);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      // All the refusals share one message, so the case name is what tells a failing row apart.
      EXPECT_EQ(checked.error(), "Invalid expert choice snapshot") << c.name;
    }
  }

  // The whole offer in its compact form: 4 MiB accepted, one byte more refused.
  auto offer = recommend();
  // The size is measured with an empty description, and each ASCII `d` then adds exactly one byte
  // to the JSON. Filling with the limit minus this size therefore lands on the limit itself, which
  // the assert below confirms before the boundary is tested.
  const auto base = expert_offer_json(offer)->size();
  auto target = expert_named("writer");
  target.description = std::string(kMaxOfferBytes - base, 'd');
  offer.target = target;
  ASSERT_EQ(expert_offer_json(offer)->size(), kMaxOfferBytes);
  EXPECT_TRUE(check_expert_offer(offer));
  target.description.push_back('d');
  offer.target = target;
  EXPECT_FALSE(check_expert_offer(offer));
}

// The parser takes the expected expert id as well as the text, so well-formed markup for `reader`
// is refused when `writer` was asked for. A no-break space counts as whitespace between the parts.
// Attributes need double quotes, the reason may not be blank, and a bare `>` in it is refused
// while an escaped `&lt;` passes.
TEST(ExpertOffers, CallMarkup) {
  const std::string nbsp = "\u00a0";
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {call_markup("writer"), true},
      {"\n\n" + call_markup("writer") + "\n\n", true},
      {"<expert_call\tname=\"writer\"\n>\n<reason> fits </reason>\n</expert_call>", true},
      {"<expert_call" + nbsp + "name=\"writer\">" + nbsp + "<reason>a &lt; b</reason></expert_call>", true},
      {"<expert_callname=\"writer\"><reason>fits</reason></expert_call>", false},
      {"<expert_call name='writer'><reason>fits</reason></expert_call>", false},
      {"<expert_call name=\"writer\" extra=\"1\"><reason>fits</reason></expert_call>", false},
      {"<expert_call name=\"writer\"><reason>   </reason></expert_call>", false},
      {"<expert_call name=\"writer\"><reason>a > b</reason></expert_call>", false},
      {call_markup("writer") + "<expert_call/>", false},
      {call_markup("reader"), false},
      {"<expert_call name=\"writer\"><reason>fits</reason>", false},
      {"<expert_call name=\"writer\"><reason>" + std::string(16384, 'x') + "</reason></expert_call>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_expert_call(c.text, "writer"), c.valid) << Json(c.text).dump();
}

// An execution event is recognized either by its own type or by the type of the item it wraps.
// Recording an offer depends on this, as only a turn free of execution may carry one.
TEST(ExpertOffers, ExecutionEvents) {
  for (const char* type : {"plan_update", "web_search_begin", "patch_apply_begin", "exec_command_begin",
                           "mcp_tool_call_begin", "view_image_tool_call"}) {
    EXPECT_TRUE(is_execution_event({{"type", type}})) << type;
  }
  for (const char* wrapper : {"item_started", "item_completed", "response_item", "raw_response_item"}) {
    for (const char* item :
         {"tool_call", "function_call", "computer_call", "web_search_call", "custom_tool_call", "local_shell_call"}) {
      EXPECT_TRUE(is_execution_event({{"type", wrapper}, {"item", {{"type", item}}}})) << wrapper << item;
      EXPECT_TRUE(is_execution_event({{"type", wrapper}, {"payload", {{"type", item}}}})) << wrapper << item;
    }
    EXPECT_FALSE(is_execution_event({{"type", wrapper}, {"item", {{"type", "message"}}}})) << wrapper;
    EXPECT_FALSE(is_execution_event(
        {{"type", wrapper}, {"item", {{"type", "message"}}}, {"payload", {{"type", "function_call"}}}}))
        << "the payload is looked at only without an item";
  }
  // Values that are not objects, or whose type is not a string, must answer false instead of
  // throwing, since rollout records can have any shape. An `exec_command_end` does not count
  // either: the begin event is the one that marks execution.
  for (const Json& other : {Json("exec_command_begin"), Json::array(), Json({{"type", 3}}),
                            Json({{"type", "agent_message"}}), Json({{"type", "exec_command_end"}})}) {
    EXPECT_FALSE(is_execution_event(other)) << other.dump();
  }
  const std::vector<Json> records = {{{"type", "agent_message"}, {"message", "hi\n"}}};
  EXPECT_TRUE(has_agent_message(records, "hi\n"));
  // The message is compared byte for byte, so a missing final newline is already a different
  // message.
  EXPECT_FALSE(has_agent_message(records, "hi"));
}

// ---- recovery and replay over rollout fixtures ------------------------------------------

Json event(const char* type) { return {{"type", "event_msg"}, {"payload", {{"type", type}}}}; }

// Tests write a rollout file and then build attempts from the byte offsets they get back, the same
// way stored attempts refer to their part of the file.
class RolloutFixture : public ::testing::Test {
 protected:
  // Writes the lines; gives the byte offset at which each line begins.
  std::vector<std::uint64_t> write_rollout(const std::vector<Json>& records) {
    // Truncating lets one test write many rollouts to the same path. The stream is closed when the
    // method returns, so the reader finds every line on disk.
    std::ofstream out(rollout_, std::ios::trunc);
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 0;
    for (const auto& record : records) {
      offsets.push_back(at);
      // The newline is part of the measured length. Without it, each later offset would fall short
      // by one more byte and point into the preceding line.
      const std::string line = record.dump() + "\n";
      out << line;
      at += line.size();
    }
    // One extra offset, the file size, follows those of the lines. It is a valid start for an
    // attempt that has written nothing yet, and one byte more is already out of range.
    offsets.push_back(at);
    return offsets;
  }
  ExpertAttempt attempt(std::uint64_t offset, const std::string& configuration = "c") {
    ExpertAttempt a;
    a.context = experts::ExpertRunContext{configuration, "lt", false, std::nullopt};
    a.start_offset = offset;
    // The layout has no `nodes` here, so a view of this attempt gets them from the parts.
    a.display = Json::parse(R"({"parts":[{"type":"text","text":"t"}],"layout":{"version":1}})");
    return a;
  }
  // The history stores the path of the rollout, and classification reads the file from there, so
  // `write_rollout` has to run before the history is classified.
  expert_history::ExpertSessionHistory history(std::vector<ExpertAttempt> attempts) {
    auto h = expert_history::new_expert_history("s", rollout_.string());
    h.attempts = std::move(attempts);
    return h;
  }

  // Must stay declared before `rollout_`, whose initializer calls `dir_.path()`; members are
  // initialized in declaration order.
  velquor::testing::TempDir dir_;
  fs::path rollout_ = dir_.path() / "rollout.jsonl";
};

// The status comes from the turn's events together with the flags stored on the attempt. On a
// completed turn a cancelled offer outranks an internal stop, and an internal stop outranks an
// open offer. Without an end, a cancelled offer still reads as `awaiting_choice`. For an aborted
// turn the internal stop decides between `interrupted` and `cancelled`.
TEST_F(RolloutFixture, RecoveryClassification) {
  struct Case {
    const char* name;
    std::vector<const char*> records;
    bool internal_stop, choice, cancelled, decision;
    const char* status;
  };
  const Case cases[] = {
      {"nothing yet", {}, false, false, false, false, "uncertain"},
      {"started", {"task_started"}, false, false, false, false, "uncertain"},
      {"started, offer open", {"task_started"}, false, true, false, false, "awaiting_choice"},
      {"started, offer cancelled, no end", {"task_started"}, false, true, true, false, "awaiting_choice"},
      {"started, decided, no end", {"task_started"}, false, true, false, true, "decision_pending"},
      {"started, internal stop, no end", {"task_started"}, true, true, false, false, "uncertain"},
      {"complete", {"task_started", "agent_message", "task_complete"}, false, false, false, false, "complete"},
      {"complete, internal stop", {"task_started", "task_complete"}, true, false, false, false, "uncertain"},
      {"complete, offer", {"task_started", "task_complete"}, false, true, false, false, "awaiting_choice"},
      {"complete, decided", {"task_started", "task_complete"}, false, true, false, true, "decision_pending"},
      {"complete, offer cancelled", {"task_started", "task_complete"}, false, true, true, false, "cancelled"},
      {"complete, cancelled, internal stop", {"task_started", "task_complete"}, true, true, true, false, "cancelled"},
      {"complete, offer, internal stop", {"task_started", "task_complete"}, true, true, false, false, "uncertain"},
      {"aborted", {"task_started", "turn_aborted"}, false, false, false, false, "cancelled"},
      {"aborted, internal stop", {"task_started", "turn_aborted"}, true, false, false, false, "interrupted"},
      {"two starts", {"task_started", "task_started", "task_complete"}, false, false, false, false, "uncertain"},
      {"end before start", {"task_complete", "task_started"}, false, false, false, false, "uncertain"},
      {"two ends", {"task_started", "task_complete", "task_complete"}, false, false, false, false, "uncertain"},
      {"an end alone", {"task_complete"}, false, false, false, false, "uncertain"},
  };
  for (const auto& c : cases) {
    // The meta line occupies offset 0, where the earlier attempt starts. The attempt under test
    // starts on the next line, or at the end of the file in the row without records.
    std::vector<Json> records = {{{"type", "session_meta"}, {"payload", {{"id", "s"}}}}};
    for (const char* type : c.records) records.push_back(event(type));
    const auto offsets = write_rollout(records);
    auto last = attempt(offsets[1]);
    last.internal_stop = c.internal_stop;
    if (c.choice) {
      last.choice = expert_history::ExpertChoiceRecord{c.cancelled, recommend(), std::nullopt};
      if (c.decision) last.choice->decision = expert_history::ExpertChoiceDecision{true, true, 5, std::nullopt};
    }
    auto recovered = classify_expert_recovery(history({attempt(0, "earlier"), last}));
    ASSERT_TRUE(recovered) << c.name << ": " << recovered.error();
    EXPECT_EQ((*recovered)["status"], c.status) << c.name;
    // The earlier attempt has its own configuration id, so this proves that the last attempt is
    // the one classified and reported.
    EXPECT_EQ((*recovered)["attempt"]["context"]["configurationId"], "c") << c.name;
    // The policy is reported with every status, even when it is still the default one.
    EXPECT_EQ((*recovered)["policy"],
              Json({{"rejectedExpertIds", Json::array()}, {"consecutiveRejections", 0}, {"stopped", false}}));
  }
  // The program's own copies of task boundaries do not count.
  const auto offsets =
      write_rollout({event("task_started"),
                     {{"type", "event_msg"}, {"debugSource", "velquor"}, {"payload", {{"type", "task_complete"}}}}});
  // Counting the marked `task_complete` would make this attempt `complete`. Ignoring it leaves a
  // start without an end, hence `uncertain`.
  EXPECT_EQ((*classify_expert_recovery(history({attempt(offsets[0])})))["status"], "uncertain");
  // A history without attempts has nothing to recover, and that is a successful null, not an
  // error.
  EXPECT_EQ(*classify_expert_recovery(history({})), Json(nullptr));
  // The two lines give three offsets, the last being the file size, so this attempt starts one
  // byte past the end. That happens when the rollout became shorter than the history remembers.
  EXPECT_EQ(classify_expert_recovery(history({attempt(offsets[2] + 1)})).error(),
            "Rollout history no longer contains the recorded task range");
}

TEST_F(RolloutFixture, TheEndTheProgramWroteForATurnItCutOffShowsInTheReplayAndLeavesTheOutcomeUncertain) {
  const auto o = write_rollout({
      {{"type", "session_meta"}, {"payload", {{"id", "s"}}}},
      event("task_started"),
      {{"type", "event_msg"},
       {"debugSource", "velquor_host"},
       {velquor::morvanta::kUnendedTurnMember, true},
       {"payload", {{"type", "turn_aborted"}, {"reason", "interrupted"}}}},
  });
  // The person sees the turn stopped where the program cut it off, not left running.
  auto replay = replay_expert_history(rollout_.string(), {attempt(o[1], "cut")});
  ASSERT_TRUE(replay) << replay.error();
  const Json& segments = (*replay)["segments"];
  // One attempt gives two segments, because the part before it is always a segment of its own,
  // even when it holds nothing but the meta line.
  ASSERT_EQ(segments.size(), 2u) << segments.dump();
  // The events are the bare payloads: `debugSource` and the marker member sit on the record around
  // them and do not reach the replay.
  EXPECT_EQ(segments[1]["events"],
            Json::parse(R"([{"type":"task_started"},{"reason":"interrupted","type":"turn_aborted"}])"));
  // How the engine ended the attempt is not known: the end is the program's.
  EXPECT_EQ((*classify_expert_recovery(history({attempt(o[1], "cut")})))["status"], "uncertain");
}

// A segment runs from its attempt's offset to the next attempt's offset, or to the end of the file
// for the last one.
TEST_F(RolloutFixture, ReplaySegmentsAtTheAttemptOffsets) {
  const auto o = write_rollout({
      {{"type", "session_meta"}, {"payload", {{"id", "s"}}}},
      {{"type", "event_msg"}, {"payload", {{"type", "agent_message"}, {"message", "before"}}}},
      event("task_started"),  // attempt 1 (offset 2)
      {{"type", "event_msg"}, {"debugSource", "velquor"}, {"payload", {{"type", "task_complete"}}}},
      event("task_complete"),
      {{"type", "event_msg"}, {"payload", {{"type", "agent_message"}, {"message", "no start"}}}},  // attempt 3
      event("task_started"),                                                                       // attempt 4
  });
  auto with_choice = attempt(o[2], "one");
  with_choice.choice = expert_history::ExpertChoiceRecord{false, recommend("req"), std::nullopt};
  // The node differs from the part on purpose: had the view filled the nodes from the parts, the
  // result would be 1 and not 2.
  with_choice.display = Json::parse(R"({"parts":[1],"layout":{"version":1,"nodes":[2]}})");
  // Two of the four attempts must yield no segment. `empty` and `none` share an offset, so the
  // first covers zero bytes, while the second covers only a message with no `task_started`. With
  // the leading part, that leaves three segments.
  const std::vector<ExpertAttempt> attempts = {with_choice, attempt(o[5], "empty"), attempt(o[5], "none"),
                                               attempt(o[6], "last")};
  auto replay = replay_expert_history(rollout_.string(), attempts);
  ASSERT_TRUE(replay) << replay.error();
  const Json& segments = (*replay)["segments"];
  ASSERT_EQ(segments.size(), 3u) << segments.dump();
  EXPECT_TRUE(segments[0]["attempt"].is_null());
  ASSERT_EQ(segments[0]["events"].size(), 1u) << "the session_meta line is no event";
  EXPECT_EQ(segments[0]["events"][0]["message"], "before");
  EXPECT_EQ(segments[1]["attempt"]["context"]["configurationId"], "one");
  EXPECT_EQ(segments[1]["events"], Json::parse(R"([{"type":"task_started"},{"type":"task_complete"}])"))
      << "the program's own lifecycle copies are left out of attempt segments";
  // The call id is derived, not stored: `xml:` followed by the offer's request id.
  EXPECT_EQ(segments[1]["attempt"]["choice"]["callId"], "xml:req");
  EXPECT_EQ(segments[1]["attempt"]["display"]["layout"]["nodes"], Json::array({2})) << "own nodes are kept";
  // The offer's inputs are the attempt's display after its additions, so both must change
  // together.
  EXPECT_EQ(segments[1]["attempt"]["choice"]["offer"]["inputs"], Json::array({segments[1]["attempt"]["display"]}));
  // This turn has started but not ended, and it is still replayed: a start is enough for a
  // segment.
  EXPECT_EQ(segments[2]["attempt"]["context"]["configurationId"], "last");
  EXPECT_TRUE(segments[2]["attempt"]["choice"].is_null());

  // The first segment keeps the program's lifecycle copies; no attempts: one segment.
  write_rollout({{{"type", "event_msg"}, {"debugSource", "velquor"}, {"payload", {{"type", "task_started"}}}}});
  auto plain = replay_expert_history(rollout_.string(), {});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["segments"], Json::parse(R"([{"attempt":null,"events":[{"type":"task_started"}]}])"));

  const auto p = write_rollout({event("task_started"), event("task_complete")});
  // With the offsets in descending order the first range would end before it starts. This is
  // refused with the same message as an offset past the end of the file.
  EXPECT_EQ(replay_expert_history(rollout_.string(), {attempt(p[1]), attempt(p[0])}).error(),
            "Rollout history no longer contains the recorded task range");
  EXPECT_EQ(replay_expert_history(rollout_.string(), {attempt(p[2] + 1)}).error(),
            "Rollout history no longer contains the recorded task range");
}

// The view copies the parts into `layout.nodes` only when the layout is an object, has no `nodes`
// and there are parts to copy. For example parts `[1]` with layout `{"v":1}` gain nodes `[1]`,
// while an existing empty `nodes` array is left alone.
TEST(ExpertView, DisplayAdditions) {
  struct Case {
    const char* display;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"parts":[1],"layout":{"v":1}})", R"({"layout":{"nodes":[1],"v":1},"parts":[1]})"},
      {R"({"parts":[1],"layout":{"nodes":[]}})", R"({"layout":{"nodes":[]},"parts":[1]})"},
      {R"({"parts":[1],"layout":[]})", R"({"layout":[],"parts":[1]})"},
      {R"({"layout":{}})", R"({"layout":{}})"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    ExpertAttempt a;
    a.display = Json::parse(c.display);
    // The choice is there only so that the offer's inputs can be compared with the same expected
    // display.
    a.choice = expert_history::ExpertChoiceRecord{false, recommend("q"), std::nullopt};
    auto view = expert_attempt_view(a);
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["display"], Json::parse(c.expected)) << c.display;
    EXPECT_EQ((*view)["choice"]["offer"]["inputs"], Json::array({Json::parse(c.expected)})) << c.display;
  }
}

// ---- decisions and policy over a seeded history ----------------------------------------

class SeededHistory : public ::testing::Test {
 protected:
  // The history store lives in `h`, apart from the session root. A test that saves a history
  // without going through the store has to use this same directory.
  SeededHistory()
      : state_(dir_.path() / "root", std::make_shared<expert_history::ExpertHistoryStore>(dir_.path() / "h")) {}

  // Replaces the session's whole history with a single attempt whose offer `req` is open, so
  // calling it again undoes any earlier decision. The rollout path names no file the tests write:
  // decisions and policy changes work from the stored history alone.
  void seed(const std::string& kind = "recommend", expert_history::RecommendationPolicy policy = {},
            const std::string& session = "s") {
    auto h = expert_history::new_expert_history(session, "/r.jsonl");
    h.policy = std::move(policy);
    ExpertAttempt a;
    a.context = experts::ExpertRunContext{"c", "lt", false, std::nullopt};
    auto offer = recommend("req");
    offer.kind = kind;
    // A switch offer needs a selected expert, and one other than its target `writer`.
    if (kind == "switch") offer.selected = experts::ExpertBadge{"reader", "1", "R", "u"};
    a.choice = expert_history::ExpertChoiceRecord{false, offer, std::nullopt};
    h.attempts.push_back(a);
    // The lock is held until the method returns and so covers the save.
    auto lock = state_.expert_history->acquire();
    ASSERT_TRUE(state_.expert_history->save(h));
  }
  // Reads a fresh copy under the lock and lets go of it on return, so another thread may change
  // the history before the caller uses the copy. The session must have been saved before, because
  // the result is dereferenced directly.
  expert_history::ExpertSessionHistory stored(const std::string& session = "s") {
    auto lock = state_.expert_history->acquire();
    return *state_.expert_history->load_existing(session);
  }
  CommandOutcome decide(bool accepted, std::uint64_t at, std::optional<std::vector<Json>> inputs = std::nullopt,
                        const std::string& session = "s") {
    return decide_at({session, "lt", "req", accepted, std::move(inputs)}, at);
  }
  // Adds `id` to whatever policy is stored, retrying when another change came first.
  bool add_rejection(const std::string& session, const std::string& id) {
    // A policy built from a stale copy lacks the id stored in between and is refused as forgetting
    // it; the loop then reads again. Say two threads both read `[p1]` and one stores `[p1,p2]`:
    // the other's `[p1,p3]` is refused, and its next try sends `[p1,p2,p3]`. Each refusal needs a
    // new id from someone else, and the tests make at most 100 of those, so 1000 rounds are
    // plenty.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      auto current = stored(session).policy;
      current.rejected_expert_ids.push_back(id);
      auto changed = morvanta_expert_policy(state_, session, current);
      if (changed) return true;
      // Any other error would not go away by reading again, so it ends the loop as a failure.
      if (changed.error() != "Rejected experts cannot be forgotten in this conversation") return false;
    }
    return false;
  }
  CommandOutcome decide_at(const DecisionRequest& request, std::uint64_t at) {
    // The clock is fixed at `at`, which lets the cases hit the expiry exactly.
    return morvanta_decide_expert_question(state_, request, [at]() -> Result<std::uint64_t> { return at; });
  }

  // Must stay declared before `state_`, which is built from its path and is destroyed before the
  // directory goes.
  velquor::testing::TempDir dir_;
  MorvantaState state_;
};

TEST_F(SeededHistory, DecisionRules) {
  struct Case {
    const char* name;
    std::string kind;
    bool accepted;
    std::uint64_t at;
    std::optional<std::vector<Json>> inputs;
    // What the decision counts as, which can differ from what was asked: an acceptance at or after
    // the expiry, or one that comes with further input, is recorded as not accepted.
    bool counted_accepted;
    std::uint32_t count;
  };
  // The offer expires at 1000, so 999 still counts and 1000 no longer does. Only recommendations
  // raise the rejection count; a declined switch leaves it at 0.
  const Case cases[] = {
      {"at expiresAt", "recommend", true, 1000, std::nullopt, false, 1},
      {"one earlier", "recommend", true, 999, std::nullopt, true, 0},
      {"declined", "recommend", false, 10, std::nullopt, false, 1},
      {"accepted with input", "recommend", true, 10, std::vector<Json>{Json("more")}, false, 1},
      {"switch accepted", "switch", true, 10, std::nullopt, true, 0},
      {"switch declined", "switch", false, 10, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    // Seeding again for each case is necessary, since a resolved offer refuses any different
    // answer.
    seed(c.kind);
    auto decided = decide(c.accepted, c.at, c.inputs);
    ASSERT_TRUE(decided) << c.name << ": " << decided.error();
    EXPECT_EQ((*decided)["accepted"], c.counted_accepted) << c.name;
    EXPECT_EQ((*decided)["requestedAccepted"], c.accepted) << c.name;
    EXPECT_EQ((*decided)["decidedAt"], c.at) << c.name;
    EXPECT_EQ(stored().policy.consecutive_rejections, c.count) << c.name;
    // A repeat answers the first decision, even at another time.
    auto repeat = decide(c.accepted, c.at + 7, c.inputs);
    // For the case decided at 999 this repeat comes at 1006, after the expiry, and must still
    // report the acceptance and the first `decidedAt`.
    ASSERT_TRUE(repeat) << c.name;
    EXPECT_EQ(*repeat, *decided) << c.name;
    // The comparison is with the answer requested, not the one counted. The acceptance at 1000 was
    // counted as a rejection, yet declining afterwards still conflicts with it.
    EXPECT_EQ(decide(!c.accepted, c.at).error(), "Expert choice was already resolved differently") << c.name;
  }

  seed();
  ASSERT_TRUE(decide(false, 5, std::nullopt));
  // The inputs belong to the answer: the same refusal with an input added is a different decision.
  EXPECT_EQ(decide(false, 6, std::vector<Json>{Json(1)}).error(), "Expert choice was already resolved differently");
  seed();
  ASSERT_TRUE(decide(false, 5, std::vector<Json>{Json(1)}));
  EXPECT_TRUE(decide(false, 6, std::vector<Json>{Json(1u)})) << "integers compare by value";
  // The library's own `==` treats 1 and 1.0 as equal, so the command has to compare inputs more
  // strictly than that.
  EXPECT_EQ(decide(false, 6, std::vector<Json>{Json(1.0)}).error(), "Expert choice was already resolved differently");

  seed("switch");
  EXPECT_EQ(decide(false, 5, std::vector<Json>{Json(1)}).error(), "Resolve expert switch before appending input");
  // The shape of the inputs is checked before the switch rule: on the same open switch an empty
  // list gets this message, while a valid list gets the one above. A refusal stores nothing, so
  // one seed serves all three calls.
  EXPECT_EQ(decide(false, 5, std::vector<Json>{}).error(), "Invalid appended expert input");
  EXPECT_EQ(decide(false, 5, std::vector<Json>(129, Json(1))).error(), "Invalid appended expert input");
  seed();
  EXPECT_TRUE(decide(false, 5, std::vector<Json>(128, Json(1))));
  seed();
  // A single item can be too much as well: the limit is on size, not only on the count of 128.
  EXPECT_EQ(decide(false, 5, std::vector<Json>{Json(std::string(4 * 1024 * 1024, 'x'))}).error(),
            "Invalid appended expert input");

  // The offer is still open after the refusal above, so each request below fails only for the one
  // field that is wrong.
  DecisionRequest other{"s", "lt", "another", true, std::nullopt};
  EXPECT_EQ(morvanta_decide_expert_question(state_, other).error(), "Expert choice identity mismatch");
  other = {"s", "lt-other", "req", true, std::nullopt};
  EXPECT_EQ(morvanta_decide_expert_question(state_, other).error(), "Expert decision has no matching running task");
  other = {"nobody", "lt", "req", true, std::nullopt};
  EXPECT_EQ(morvanta_decide_expert_question(state_, other).error(), "Expert history is not initialized");
  const auto clock_error = [] { return Result<std::uint64_t>(std::unexpected(std::string("clock before 1970"))); };
  // Everything in this request matches, so the command gets as far as asking for the time and
  // passes the clock's error on unchanged.
  EXPECT_EQ(morvanta_decide_expert_question(state_, {"s", "lt", "req", true, std::nullopt}, clock_error).error(),
            "clock before 1970");
}

TEST_F(SeededHistory, PolicyUpdatesOfDecisions) {
  expert_history::RecommendationPolicy full;
  // Fills the list to its limit of 128 without `writer`, so declining the offer would need a 129th
  // entry.
  for (int i = 0; i < 128; ++i) full.rejected_expert_ids.push_back("e" + std::to_string(i));
  seed("recommend", full);
  EXPECT_EQ(decide(false, 5).error(), "Too many rejected experts");
  // The decision and the policy are saved together or not at all, so a policy that cannot take the
  // rejection leaves the offer open.
  EXPECT_FALSE(stored().attempts.back().choice->decision) << "nothing was saved";
  full.rejected_expert_ids.back() = "writer";
  seed("recommend", full);
  ASSERT_TRUE(decide(false, 5)) << "an expert already rejected is not listed again";
  EXPECT_EQ(stored().policy.rejected_expert_ids.size(), 128u);

  seed("recommend", {{}, 4294967295u, true});
  ASSERT_TRUE(decide(false, 5));
  // The count stays at the largest 32-bit value instead of wrapping to 0, which would look like a
  // fresh start.
  EXPECT_EQ(stored().policy.consecutive_rejections, 4294967295u);
  seed("recommend", {{"writer"}, 1, false});
  ASSERT_TRUE(decide(false, 5));
  // The second rejection in a row sets the stop by itself, and `writer` is not listed twice.
  EXPECT_EQ(stored().policy, (expert_history::RecommendationPolicy{{"writer"}, 2, true}));
  seed("recommend", {{"x"}, 3, true});
  ASSERT_TRUE(decide(true, 5));
  // The count stays at 3 as well: once stopped, an accepted offer does not reset it.
  EXPECT_EQ(stored().policy, (expert_history::RecommendationPolicy{{"x"}, 3, true})) << "a stop is never lifted";
}

TEST_F(SeededHistory, PolicyCommandRules) {
  using Policy = expert_history::RecommendationPolicy;
  EXPECT_EQ(morvanta_expert_policy(state_, "s", {}).error(), "Expert history is not initialized");
  seed("recommend", {{"a", "b"}, 0, false});
  const std::string x64(64, 'x');
  struct Case {
    const char* name;
    Policy policy;
    std::string error;  // empty: accepted
  };
  // The rows run in order on one history, and each accepted policy is the base for the next, so
  // they cannot be shuffled: `restarts` is refused only because `stops` was stored before it. Ids
  // are compared as a set, so reordering them or dropping a repeat forgets nothing, and a count of
  // 2 is valid only together with the stop.
  const Case cases[] = {
      {"forgets a", {{"b"}, 0, false}, "Rejected experts cannot be forgotten in this conversation"},
      {"count 2 without stop", {{"a", "b"}, 2, false}, "Invalid recommendation policy"},
      {"empty id", {{"a", "b", ""}, 0, false}, "Invalid recommendation policy"},
      {"65-byte id", {{"a", "b", std::string(65, 'x')}, 0, false}, "Invalid recommendation policy"},
      {"64-byte id, repeats kept", {{"b", "a", "a", x64}, 1, false}, ""},
      {"stops", {{"a", "b", x64}, 2, true}, ""},
      {"restarts", {{"a", "b", x64}, 0, false}, "Recommendations cannot restart in this conversation"},
      {"lower count while stopped", {{x64, "a", "b"}, 0, true}, ""},
  };
  for (const auto& c : cases) {
    const Policy before = stored().policy;
    auto stored_policy = morvanta_expert_policy(state_, "s", c.policy);
    if (c.error.empty()) {
      EXPECT_TRUE(stored_policy) << c.name << ": " << stored_policy.error();
      EXPECT_EQ(stored().policy, c.policy) << c.name;
    } else {
      EXPECT_EQ(stored_policy.error(), c.error) << c.name;
      // A refused policy must leave the stored one as it was.
      EXPECT_EQ(stored().policy, before) << c.name;
    }
  }
  Policy many{{}, 0, true};
  // The list must contain `a`, `b` and the 64-byte id, all rejected by now, and must keep the
  // stop. The other entries are repeats, which shows that the limit of 128 counts entries, not
  // distinct ids.
  for (int i = 0; i < 128; ++i) many.rejected_expert_ids.push_back(i < 2 ? std::string(1, char('a' + i)) : x64);
  EXPECT_TRUE(morvanta_expert_policy(state_, "s", many));
  many.rejected_expert_ids.push_back("y");
  EXPECT_EQ(morvanta_expert_policy(state_, "s", many).error(), "Invalid recommendation policy");
}

// Two kinds of writers share one store: 100 threads extend the policy of the same session while 20
// others each decide an offer in a session of their own. A write lost to another thread would show
// as a missing id or decision.
TEST_F(SeededHistory, ConcurrentPolicyChangesAndDecisionsLoseNothing) {
  seed("recommend", {}, "s");
  for (int i = 0; i < 20; ++i) seed("recommend", {}, "d" + std::to_string(i));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 100; ++i) {
    threads.emplace_back([&, i] {
      if (!add_rejection("s", "p" + std::to_string(i))) ++failures;
    });
  }
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      // The three equal answers model a window that repeats itself; the later two must succeed
      // without raising the count again.
      for (int repeat = 0; repeat < 3; ++repeat) {
        if (!decide(false, 5, std::nullopt, "d" + std::to_string(i))) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto ids = stored().policy.rejected_expert_ids;
  std::sort(ids.begin(), ids.end());
  // Exactly the 100 added ids: the offer in this session is never decided, so `writer` does not
  // join them.
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  for (int i = 0; i < 20; ++i) {
    const auto h = stored("d" + std::to_string(i));
    EXPECT_TRUE(h.attempts.back().choice->decision) << i;
    EXPECT_EQ(h.policy.consecutive_rejections, 1u) << "the repeats changed nothing: " << i;
  }
}

TEST_F(SeededHistory, ConcurrentPolicyChangesDecisionsAndOfferRegistrationsOnOneSessionLoseNothing) {
  // A finished recommendation turn whose offer is not recorded yet, behind an idle engine.
  const fs::path rollout = dir_.path() / "one.jsonl";
  {
    // The inner scope closes the stream, so the whole turn is on disk before a command reads it.
    std::ofstream out(rollout);
    for (const Json& payload :
         {Json{{"type", "task_started"}}, Json{{"type", "agent_message"}, {"message", call_markup("writer")}},
          Json{{"type", "task_complete"}}}) {
      out << Json{{"type", "event_msg"}, {"payload", payload}}.dump() << "\n";
    }
  }
  auto h = expert_history::new_expert_history("one", rollout.string());
  ExpertAttempt a;
  a.context = experts::ExpertRunContext{"c", "lt", false, std::nullopt};
  h.attempts.push_back(a);
  // Saved directly into the directory of the state's store. No lock is needed, since no thread has
  // started yet.
  ASSERT_TRUE(expert_history::save_expert_history(dir_.path() / "h", h));
  // The command that records an offer looks up the rollout of the session here.
  state_.rollout_paths->lock()->insert_or_assign("one", rollout.string());
  velquor::morvanta::testing::PipeEngine engine;  // an engine that runs, its turn over
  *state_.client->lock() = engine.client;

  std::vector<std::thread> threads;
  std::atomic<int> failures{0}, answered_registrations{0};
  // Guards the two sets below. The atomics need no lock.
  std::mutex outcomes_lock;
  std::set<std::string> registered, turned_away;
  for (int i = 0; i < 100; ++i) {
    threads.emplace_back([&, i] {
      if (!add_rejection("one", "p" + std::to_string(i))) ++failures;
    });
  }
  // Offers whose snapshot is refused still register their question, until the real offer
  // is stored: from then on the turn is no longer a finished one and nothing registers.
  for (int i = 0; i < 40; ++i) {
    threads.emplace_back([&, i] {
      auto refused = recommend("q" + std::to_string(i));
      refused.expires_at = 0;
      auto outcome = morvanta_record_expert_offer(state_, "one", "lt", refused);
      // Taken only after the command has returned, so the registrations really compete with each
      // other and with the other writers.
      std::lock_guard lock(outcomes_lock);
      if (outcome) {
        ADD_FAILURE() << "an offer without an expiry was stored";
      } else if (outcome.error() == "Invalid expert choice snapshot") {
        registered.insert("xml:" + refused.request_id);
      } else if (outcome.error() == "Expert recommendation was not a completed, execution-free turn") {
        turned_away.insert("xml:" + refused.request_id);
      } else {
        ADD_FAILURE() << outcome.error();
      }
      ++answered_registrations;
    });
  }
  threads.emplace_back([&] {
    while (answered_registrations < 10) std::this_thread::yield();
    // Waiting for ten answers guarantees that some registrations come before the offer. None of
    // those ten can have been turned away, as the turn was still a finished one.
    if (!morvanta_record_expert_offer(state_, "one", "lt", recommend("r"))) ++failures;
  });
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      // Declined, as often as the window repeats it, once the offer is there.
      for (int attempt = 0; attempt < 100000; ++attempt) {
        auto decided = decide_at({"one", "lt", "r", false, std::nullopt}, 5);
        if (decided) return;
        // Until the real offer is stored there is no choice with id `r`, and this message means it
        // is too early. Any other error is a real failure, and the bound on the loop keeps a
        // missing offer from hanging the test.
        if (decided.error() != "Expert choice identity mismatch") break;
        std::this_thread::yield();
      }
      ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  const auto final_history = stored("one");
  auto ids = final_history.policy.rejected_expert_ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // 100 added ids plus `writer`, which the declined offer rejects.
  EXPECT_EQ(ids.size(), 101u) << "every policy change and the declined writer";
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), "writer"));
  // This also shows that no policy change overwrote the decision with an older count: a copy read
  // before the decision lacks `writer` and is refused.
  EXPECT_EQ(final_history.policy.consecutive_rejections, 1u) << "the repeated decision counted once";
  const auto& attempt = final_history.attempts.back();
  ASSERT_TRUE(attempt.choice && attempt.choice->decision);
  EXPECT_EQ(attempt.choice->offer.request_id, "r");
  EXPECT_FALSE(attempt.choice->decision->accepted);
  std::set<std::string> call_ids(attempt.expert_question_call_ids.begin(), attempt.expert_question_call_ids.end());
  // Turning the list into a set drops repeats, so equal sizes mean that no question was registered
  // twice.
  EXPECT_EQ(call_ids.size(), attempt.expert_question_call_ids.size());
  registered.insert("xml:r");
  EXPECT_EQ(call_ids, registered) << "every registration answered and the offer's own, nothing turned away";
  // At least the ten registrations the offer waited for, plus the offer's own.
  EXPECT_GE(registered.size(), 11u);
  // 40 refused offers and the real one, each in exactly one of the two sets.
  EXPECT_EQ(registered.size() + turned_away.size(), 41u);
}

}  // namespace
}  // namespace velquor::commands::morvanta
