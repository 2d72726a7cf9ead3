/*
 * Pins the JSON form of the expert records from both sides: the exact bytes written, and which
 * texts are accepted or refused when read. Two sample experts, one with its optional members unset
 * and one with them filled, are paired with hand-written JSON. The same samples feed the writer
 * test, the fingerprint test and the round trip through JSON values, so a change to a sample must
 * be carried into its JSON text and its digest.
 */
#include "experts/records.hpp"

#include <gtest/gtest.h>

#include "utils/json/strict_reader.hpp"

namespace velquor::experts {
namespace {

// Leaves the model, package addresses, icon, tags and prompts at their defaults, which shows how
// unset members are written: null for the first two, an empty string or list for the others.
Expert minimal_expert() {
  Expert e;
  e.id = "a";
  e.version = "1";
  e.name = "N";
  e.description = "d";
  e.role_instructions = "r";
  return e;
}

// Fills both optional members and mixes in what a JSON writer can get wrong: non-ASCII text, a
// slash, a tab, quotes, a backslash, a newline and the control bytes 0x1f and 0x7f.
Expert full_expert() {
  Expert e;
  e.skill_package_urls = std::vector<std::string>{"https://x.test/a.zip"};
  e.id = "pdf-expert";
  e.version = "1.2.0";
  e.name = "PDF 专家";
  e.icon_url = "https://x.test/i.png";
  e.tags = {"文档", "a/b"};
  e.description = "Tab\there \"quoted\" \\ back";
  e.role_instructions = "line1\nline2\x1f\x7f";
  e.model = "wrenfold1.0";
  e.example_prompts = {{"prompt-0", "é"}};
  return e;
}

// Key order is part of the expectation, starting with skill_package_urls, and unset members appear
// as null and are not left out.
const std::string kMinimalExpertJson =
    R"({"skill_package_urls":null,"id":"a","version":"1","name":"N","icon_url":"","tags":[],"description":"d",)"
    R"("role_instructions":"r","model":null,"example_prompts":[]})";
const std::string kFullExpertJson =
    R"({"skill_package_urls":["https://x.test/a.zip"],"id":"pdf-expert","version":"1.2.0","name":"PDF 专家",)"
    R"("icon_url":"https://x.test/i.png","tags":["文档","a/b"],"description":"Tab\there \"quoted\" \\ back",)"
    "\"role_instructions\":\"line1\\nline2\\u001f\x7f\",\"model\":\"wrenfold1.0\","
    R"("example_prompts":[{"id":"prompt-0","text":"é"}]})";

// Holds the finished result and not the record, so one table can cover overloads that take
// different types.
struct WriteCase {
  const char* name;
  Result<std::string> written;
  std::string bytes;
};

// A badge spells its icon key iconUrl where an expert uses icon_url. The snapshot cases expect the
// bare record that the snapshot holds, with no wrapper or tag around it.
TEST(ExpertRecords, WritersGiveExactBytes) {
  const ExpertBadge badge{"pdf-expert", "1.2.0", "PDF \"专家\"", "https://x.test/i.png"};
  const WriteCase cases[] = {
      {"expert without optional members", to_compact_json(minimal_expert()), kMinimalExpertJson},
      {"expert with escapes and non-ASCII", to_compact_json(full_expert()), kFullExpertJson},
      {"prompt", to_compact_json(ExpertPrompt{"p", "say \"hi\""}), R"({"id":"p","text":"say \"hi\""})"},
      {"badge", to_compact_json(badge),
       R"({"id":"pdf-expert","version":"1.2.0","name":"PDF \"专家\"","iconUrl":"https://x.test/i.png"})"},
      {"context without expert", to_compact_json(ExpertRunContext{"cfg-1", "turn-1", false, std::nullopt}),
       R"({"configurationId":"cfg-1","logicalTurnId":"turn-1","continuation":false,"expert":null})"},
      {"context with expert", to_compact_json(ExpertRunContext{"c", "t", true, badge}),
       R"({"configurationId":"c","logicalTurnId":"t","continuation":true,"expert":{"id":"pdf-expert",)"
       R"("version":"1.2.0","name":"PDF \"专家\"","iconUrl":"https://x.test/i.png"}})"},
      {"snapshot of a badge", to_compact_json(ExpertSnapshot(badge)),
       R"({"id":"pdf-expert","version":"1.2.0","name":"PDF \"专家\"","iconUrl":"https://x.test/i.png"})"},
      {"snapshot of an expert", to_compact_json(ExpertSnapshot(minimal_expert())), kMinimalExpertJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stay an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(c.written.has_value()) << c.written.error();
    EXPECT_EQ(*c.written, c.bytes);
  }
}

// The digests cover the compact JSON, so a new member, another key order or a different escape
// changes them even when the record means the same. If the writer test passes and this one fails,
// look at the hashing and not at the JSON.
TEST(ExpertRecords, FingerprintsMatchPrecomputedDigests) {
  // SHA-256 of kMinimalExpertJson and kFullExpertJson, computed outside this program.
  EXPECT_EQ(expert_fingerprint(minimal_expert()), "1c4c877f4f9949e720c4e7283e9bb5a22df5cc9a463abee427c036b0e0220c43");
  EXPECT_EQ(expert_fingerprint(full_expert()), "e9234bbb52966006cd943bfa50997d70bc57fab41a7a435a25acdca633b77902");
}

TEST(ExpertRecords, FingerprintDependsOnValuesNotOnTheTextRead) {
  const std::string base = R"({"id":"x","version":"1","name":"Café","icon_url":"u","tags":["t"],"description":"d",)"
                           R"("role_instructions":"r","example_prompts":[]})";
  const std::string same[] = {
      // keys reordered, whitespace, \u escape, unknown key, explicit nulls
      R"({ "version" : "1", "id":"x","name":"Caf\u00e9","icon_url":"u","tags":["t"],"description":"d",)"
      R"("role_instructions":"r","example_prompts":[],"unknown":{"deep":[1,2]},"model":null,"skill_package_urls":null})",
      "\n" + base + "\n",
  };
  const auto reference = parse_expert(base);
  ASSERT_TRUE(reference.has_value()) << reference.error();
  for (const auto& text : same) {
    auto other = parse_expert(text);
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_EQ(expert_fingerprint(*other), expert_fingerprint(*reference)) << text;
  }
  // The counterpart: a change of case in a single letter, "r" to "R", must give another
  // fingerprint.
  Expert changed = *reference;
  changed.role_instructions = "R";
  EXPECT_NE(expert_fingerprint(changed), expert_fingerprint(*reference));
}

// The error is a fragment looked for inside the message, not the whole message.
struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // empty: accepted
};

// The shared fields are valid, so each object case differs only in what it appends. The two lists
// are required and may not be null, while model and skill_package_urls may be absent or null. In
// the repeated key case the appended id clashes with the one in the shared fields. An error inside
// a prompt also names the outer field, example_prompts.
TEST(ExpertRecords, ReadingRules) {
  const std::string fields =
      R"("id":"a","version":"1","name":"N","icon_url":"","description":"d","role_instructions":"r")";
  const ReadCase cases[] = {
      {"minimal", "{" + fields + R"(,"tags":[],"example_prompts":[]})", ""},
      {"model and urls null",
       "{" + fields + R"(,"tags":[],"example_prompts":[],"model":null,"skill_package_urls":null})", ""},
      {"missing tags", "{" + fields + R"(,"example_prompts":[]})", "missing field `tags`"},
      {"null tags", "{" + fields + R"(,"tags":null,"example_prompts":[]})",
       "invalid type: null, expected a sequence at field `tags`"},
      {"missing prompts", "{" + fields + R"(,"tags":[]})", "missing field `example_prompts`"},
      {"repeated key", "{" + fields + R"(,"tags":[],"example_prompts":[],"id":"b"})", "duplicate field `id`"},
      {"number as string", "{" + fields + R"(,"tags":[1],"example_prompts":[]})",
       "invalid type: integer `1`, expected a string at field `tags`"},
      {"prompt without text", "{" + fields + R"(,"tags":[],"example_prompts":[{"id":"p"}]})",
       "missing field `text` at field `example_prompts`"},
      {"urls not a list", "{" + fields + R"(,"tags":[],"example_prompts":[],"skill_package_urls":"u"})",
       "invalid type: string \"u\", expected a sequence at field `skill_package_urls`"},
      {"not an object", R"(["a"])", "invalid type: sequence, expected struct Expert"},
      {"trailing text", "{" + fields + R"(,"tags":[],"example_prompts":[]} x)", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parse_expert(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(e.has_value()) << e.error();
    } else {
      ASSERT_FALSE(e.has_value());
      EXPECT_NE(e.error().find(c.error), std::string::npos) << e.error();
    }
  }
}

// A repeated key is refused only when the record is read from text, as ReadingRules shows.
// nlohmann::json keeps the last value while parsing, so by the time read_expert sees the object,
// "first" is gone and there is no duplicate left to report.
TEST(ExpertRecords, CommandArgumentsAreAlreadyParsedAndKeepTheLastRepeatedKey) {
  // The router parses arguments leniently; the record reader works on that value.
  const auto args = nlohmann::json::parse(
      R"({"id":"first","id":"last","version":"1","name":"N","icon_url":"","tags":[],"description":"d",)"
      R"("role_instructions":"r","example_prompts":[]})");
  auto e = read_expert(args);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->id, "last");
}

TEST(ExpertRecords, RunContextWithoutExpertReadsBackAsNull) {
  auto c = parse_expert_run_context(R"({"continuation":true,"logicalTurnId":"t","configurationId":"c"})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_FALSE(c->expert.has_value());
  // The input had its keys in another order and no expert key; writing restores the fixed order
  // and spells the absent expert out as null.
  EXPECT_EQ(to_compact_json(*c).value(),
            R"({"configurationId":"c","logicalTurnId":"t","continuation":true,"expert":null})");
  EXPECT_NE(parse_expert_run_context(R"({"configurationId":"c","logicalTurnId":"t","continuation":1})")
                .error()
                .find("expected a boolean at field `continuation`"),
            std::string::npos);
  // An empty object is not taken as "no expert": it is read as a record, and its failure is
  // reported under the outer field.
  EXPECT_NE(parse_expert_run_context(R"({"configurationId":"c","logicalTurnId":"t","continuation":false,"expert":{}})")
                .error()
                .find("at field `expert`"),
            std::string::npos);
}

TEST(ExpertRecords, SnapshotsTryAnExpertFirstThenABadge) {
  const std::string expert_keys =
      R"("id":"a","version":"1","name":"N","icon_url":"i","tags":[],"description":"d","role_instructions":"r",)"
      R"("example_prompts":[])";
  // This object satisfies both shapes, so the order of the attempts decides. As an expert it drops
  // iconUrl as an unknown key, and its badge therefore takes "i" from icon_url, not "other".
  auto both = read_expert_snapshot(nlohmann::json::parse("{" + expert_keys + R"(,"iconUrl":"other"})"));
  ASSERT_TRUE(both.has_value());
  ASSERT_TRUE(std::holds_alternative<Expert>(*both));
  EXPECT_EQ(to_compact_json(*both).value().find("iconUrl"), std::string::npos);
  EXPECT_EQ(expert_snapshot_badge(*both), (ExpertBadge{"a", "1", "N", "i"}));

  // Without tags, description and the other expert members the first attempt fails, and the badge
  // shape is tried.
  auto badge = read_expert_snapshot(nlohmann::json::parse(R"({"id":"a","version":"1","name":"N","iconUrl":"i"})"));
  ASSERT_TRUE(badge.has_value());
  ASSERT_TRUE(std::holds_alternative<ExpertBadge>(*badge));
  EXPECT_EQ(expert_snapshot_badge(*badge), (ExpertBadge{"a", "1", "N", "i"}));

  // The first text lacks only iconUrl to be a badge. The message is the same for all three and
  // does not tell why either shape failed.
  for (const char* text : {R"({"id":"a","version":"1","name":"N"})", "null", "[]"}) {
    auto neither = read_expert_snapshot(nlohmann::json::parse(text));
    ASSERT_FALSE(neither.has_value()) << text;
    EXPECT_EQ(neither.error(), "data did not match any variant of untagged enum ExpertSnapshot");
  }
}

// Goes through JSON values without any text, and compares whole records, so a member lost or
// renamed on one side only shows up here.
TEST(ExpertRecords, JsonValuesCarryTheSameMembers) {
  const ExpertRunContext context{"c", "t", true, ExpertBadge{"a", "1", "N", "i"}};
  auto back = read_expert_run_context(to_json(context));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, context);
  auto expert = read_expert(to_json(full_expert()));
  ASSERT_TRUE(expert.has_value());
  EXPECT_EQ(*expert, full_expert());
  // Checks that null members read back as unset, which the full expert cannot show.
  auto minimal = read_expert(to_json(minimal_expert()));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(*minimal, minimal_expert());
}

}  // namespace
}  // namespace velquor::experts
