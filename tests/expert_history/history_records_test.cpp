/*
 * Checks how histories, attempts and policies are read from JSON text and written back as compact
 * JSON. Some tests parse a whole history, others hand one object from the strict parser to its own
 * reader, and most compare the written text with an exact string. Together they fix the key order,
 * the defaults written for absent members, the integer ranges and which inputs are refused. The
 * file and folder side of a history plays no part here.
 */
#include "expert_history/history.hpp"

#include <gtest/gtest.h>

#include "history_fixtures.hpp"
#include "utils/json/strict_reader.hpp"

namespace velquor::expert_history {
namespace {

// One attempt with each optional member filled in, written in exactly the key order and spacing
// the writer uses, since the test below compares bytes. The offer's target has the short badge
// form with iconUrl, while selected has the full expert form with icon_url and its own key order.
const std::string kAttempt =
    R"({"context":{"configurationId":"c1","logicalTurnId":"t1","continuation":false,"expert":null},)"
    R"("startOffset":18446744073709551615,"submittedAt":1700000000000,"accepted":true,"internalStop":false,)"
    R"("expertQuestionCallIds":["xml:r1"],"choice":{"cancelled":false,"offer":{"requestId":"r1",)"
    R"("originalQuestion":"换成专家？","kind":"switch","expiresAt":1700000060000,)"
    R"("target":{"id":"pdf","version":"1","name":"PDF","iconUrl":"i"},)"
    R"("selected":{"skill_package_urls":null,"id":"a","version":"1","name":"N","icon_url":"","tags":[],)"
    R"("description":"d","role_instructions":"r","model":null,"example_prompts":[]}},)"
    R"("decision":{"requestedAccepted":true,"accepted":false,"decidedAt":1700000001000,)"
    R"("appendedInputs":[{"a":1,"b":[1.5,-2]},"text",null]}},"display":{"layout":{"x":1},"parts":[]}})";

TEST(HistoryRecords, AFullHistoryReadsAndWritesBackByteForByte) {
  const std::string text = R"({"schemaVersion":1,"sessionId":"s-1","rolloutPath":"/r/rollout.jsonl",)"
                           R"("policy":{"rejectedExpertIds":["legal","tax"],"consecutiveRejections":2,)"
                           R"("stopped":true},"attempts":[)" +
                           kAttempt + "]}";
  auto h = parse_expert_session_history(text);
  ASSERT_TRUE(h.has_value()) << h.error();
  // This is 2^64 - 1. It fits neither a signed 64-bit integer nor a double exactly, so the check
  // fails if the offset passes through either type on its way in.
  EXPECT_EQ(h->attempts.at(0).start_offset, 18446744073709551615ull);
  ASSERT_TRUE(h->attempts[0].choice->decision.has_value());
  EXPECT_EQ(h->attempts[0].choice->decision->appended_inputs->size(), 3u);
  EXPECT_EQ(to_compact_json(*h).value(), text);
}

TEST(HistoryRecords, MembersOfAnyValueAreWrittenSortedAndNumbersAsParsed) {
  // "display" read from text with unsorted keys and spaces comes back sorted and compact.
  const std::string text = R"({"context":{"configurationId":"c","logicalTurnId":"t","continuation":true},)"
                           R"("startOffset":0,"submittedAt":0,"accepted":false,"internalStop":true,)"
                           R"("display":{ "z" : [ 1.0 , 10 , -3 , 2.5e-3 ], "a" : "é\u0001" }})";
  // Only display holds free-form JSON. The members around it have fixed types and keep their fixed
  // order, so context still comes before accepted in the output although the keys inside display
  // are sorted.
  auto a = read_expert_attempt(json::parse_strict(text).value());
  ASSERT_TRUE(a.has_value()) << a.error();
  // Numbers keep their kind but not their spelling: 1.0 stays a float, 10 stays an integer and
  // 2.5e-3 comes out as 0.0025. The absent expert, expertQuestionCallIds and choice appear as
  // null, [] and null.
  EXPECT_EQ(to_compact_json(*a).value(),
            R"({"context":{"configurationId":"c","logicalTurnId":"t","continuation":true,"expert":null},)"
            R"("startOffset":0,"submittedAt":0,"accepted":false,"internalStop":true,"expertQuestionCallIds":[],)"
            R"("choice":null,"display":{"a":"é\u0001","z":[1.0,10,-3,0.0025]}})");
}

struct ReadCase {
  const char* name;
  std::string attempt;  // replaces the attempt object
  // Whether the history around the attempt must parse; it is unrelated to the attempt's own
  // "accepted" member.
  bool accepted;
};

TEST(HistoryRecords, AttemptReadingRules) {
  const std::string context = R"("context":{"configurationId":"c","logicalTurnId":"t","continuation":false})";
  // Has no braces and no display, so each case can append its own members and close the object.
  // The cases that need another offset or accepted value start from context instead, because
  // giving a key twice is itself refused.
  const std::string base = context + R"(,"startOffset":5,"submittedAt":6,"accepted":true,"internalStop":false)";
  const ReadCase cases[] = {
      {"display null is a value", "{" + base + R"(,"display":null})", true},
      {"display missing", "{" + base + "}", false},
      {"optional members absent", "{" + base + R"(,"display":1})", true},
      {"optional members null", "{" + base + R"(,"display":1,"expertQuestionCallIds":null,"choice":null})", true},
      {"unknown key skipped", "{" + base + R"(,"display":1,"futureThing":{"x":[1]}})", true},
      {"offset as float",
       "{" + context + R"(,"startOffset":5.0,"submittedAt":6,"accepted":true,"internalStop":false,"display":1})",
       false},
      {"offset negative",
       "{" + context + R"(,"startOffset":-5,"submittedAt":6,"accepted":true,"internalStop":false,"display":1})", false},
      {"offset as exponent",
       "{" + context + R"(,"startOffset":5e0,"submittedAt":6,"accepted":true,"internalStop":false,"display":1})",
       false},
      {"accepted as number",
       "{" + context + R"(,"startOffset":5,"submittedAt":6,"accepted":1,"internalStop":false,"display":1})", false},
      {"accepted null",
       "{" + context + R"(,"startOffset":5,"submittedAt":6,"accepted":null,"internalStop":false,"display":1})", false},
      {"repeated key", "{" + base + R"(,"display":1,"accepted":false})", false},
      {"choice without offer", "{" + base + R"(,"display":1,"choice":{"cancelled":true}})", false},
      {"choice without cancelled",
       "{" + base +
           R"(,"display":1,"choice":{"offer":{"requestId":"r","originalQuestion":"q","kind":"recommend",)"
           R"("expiresAt":1,"target":{"id":"a","version":"1","name":"N","iconUrl":"i"}}}})",
       true},
      {"offer target neither expert nor badge",
       "{" + base +
           R"(,"display":1,"choice":{"offer":{"requestId":"r","originalQuestion":"q","kind":"recommend",)"
           R"("expiresAt":1,"target":{"id":"a","version":"1","name":"N"}}}})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything around the attempt is valid, so a refusal can only come from the attempt under
    // test.
    const std::string text = R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"r","policy":{"rejectedExpertIds":[],)"
                             R"("consecutiveRejections":0,"stopped":false},"attempts":[)" +
                             c.attempt + "]}";
    auto h = parse_expert_session_history(text);
    EXPECT_EQ(h.has_value(), c.accepted) << (h ? std::string("accepted") : h.error());
  }
}

TEST(HistoryRecords, DefaultsOfOptionalMembersAreWrittenOut) {
  // The counter 4294967295 is 2^32 - 1, the largest value the policy accepts; the test after this
  // one tries the next number. Unknown keys sit both inside the attempt and at the top level, and
  // neither may show up in the output.
  const std::string text =
      R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"r","policy":{"rejectedExpertIds":[],)"
      R"("consecutiveRejections":4294967295,"stopped":false},"attempts":[{"context":{"configurationId":"c",)"
      R"("logicalTurnId":"t","continuation":false},"startOffset":5,"submittedAt":6,"accepted":true,)"
      R"("internalStop":false,"display":null,"unknown":1}],"unknownTop":true})";
  auto h = parse_expert_session_history(text);
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(to_compact_json(*h).value(),
            R"({"schemaVersion":1,"sessionId":"s","rolloutPath":"r","policy":{"rejectedExpertIds":[],)"
            R"("consecutiveRejections":4294967295,"stopped":false},"attempts":[{"context":{"configurationId":"c",)"
            R"("logicalTurnId":"t","continuation":false,"expert":null},"startOffset":5,"submittedAt":6,)"
            R"("accepted":true,"internalStop":false,"expertQuestionCallIds":[],"choice":null,"display":null}]})");
}

TEST(HistoryRecords, PolicyCounterIsThirtyTwoBits) {
  // The value is 2^32, one more than the counter can hold. It must be refused with the field's
  // name and not wrap round to 0, which would read as no rejections at all.
  auto p = read_recommendation_policy(
      json::parse_strict(R"({"rejectedExpertIds":[],"consecutiveRejections":4294967296,"stopped":false})").value());
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), "invalid value: integer `4294967296`, expected u32 at field `consecutiveRejections`");
}

}  // namespace
}  // namespace velquor::expert_history
