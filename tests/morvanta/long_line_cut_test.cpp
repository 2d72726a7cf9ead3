// The copy kept of an engine line too long to hold: every long string cut to its end behind a
// note, escapes and characters never split, the rest of the line as it was.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "morvanta/jsonrpc.hpp"
#include "morvanta/long_line_cut.hpp"
#include "utils/utf8.hpp"

namespace velquor::morvanta {
namespace {

constexpr std::size_t kKept = LongLineCut::kKeptStringBytes;

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// The copy of `line`, fed whole or in pieces of up to `piece` bytes.
std::optional<std::string> cut(const std::string& line, std::size_t piece = std::string::npos) {
  LongLineCut cutter;
  for (std::size_t at = 0; at < line.size(); at += piece) cutter.feed(std::string_view(line).substr(at, piece));
  return cutter.take();
}

TEST(LongLineCut, LongStringsKeepTheirEndBehindANoteAndEverythingElseStays) {
  struct Case {
    const char* name;
    std::string raw;  // a long string's inside as the line writes it
  };
  const Case cases[] = {
      {"plain text", repeat("[build] unit ok\\n", 3 * kKept) + "build finished"},
      {"three-byte characters", repeat("构建", 3 * kKept) + "完成"},
      {"four-byte characters", repeat("\xF0\x9F\x98\x80", 3 * kKept)},
      {"escapes of every kind", repeat("a\\\"b\\\\c\\u00e9\\ud83d\\ude00\\n\\/", 3 * kKept) + "end"},
      {"no cut needed", repeat("x", kKept - 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = R"({"method":"morvanta/event/exec_command_end","params":{"conversationId":"c","id":"t",)"
                             R"("msg":{"exit_code":3,"formatted_output":")" +
                             c.raw + R"(","short":"a\"b","type":"exec_command_end"}}})";
    const Json whole = Json::parse(line);
    const std::string original = whole["params"]["msg"]["formatted_output"];
    for (const std::size_t piece : {std::string::npos, std::size_t{1}, std::size_t{4093}, std::size_t{65536}}) {
      SCOPED_TRACE(piece);
      const auto copy = cut(line, piece);
      ASSERT_TRUE(copy);
      ASSERT_TRUE(utils::utf8::validate(*copy).valid);
      auto message = parse_incoming_line(*copy);
      ASSERT_TRUE(message) << message.error();
      const Json& msg = *std::get<NotificationMessage>(*message).params;
      EXPECT_EQ(msg["conversationId"], "c");
      EXPECT_EQ(msg["msg"]["exit_code"], 3);
      EXPECT_EQ(msg["msg"]["short"], "a\"b");
      const std::string output = msg["msg"]["formatted_output"];
      if (c.raw.size() <= kKept) {
        EXPECT_EQ(output, original);
        continue;
      }
      const std::string note_start = "[内容过长，已省略前 ";
      ASSERT_TRUE(output.starts_with(note_start)) << output.substr(0, 60);
      const auto note_end = output.find("]\n");
      ASSERT_NE(note_end, std::string::npos);
      const std::size_t left_out = std::stoul(output.substr(note_start.size()));
      EXPECT_EQ(output.substr(0, note_end + 2), cut_string_note(left_out));
      const std::string kept = output.substr(note_end + 2);
      EXPECT_TRUE(original.ends_with(kept)) << "the kept part is the string's end";
      EXPECT_GT(kept.size(), kKept / 4);
      EXPECT_LE(kept.size(), kKept);
      // What was left out and what was kept make the string as written.
      EXPECT_GE(left_out + kKept, c.raw.size());
      EXPECT_LT(left_out, c.raw.size());
    }
  }
}

TEST(LongLineCut, ALineOfManyShortMembersKeepsNoCopy) {
  std::string line = R"({"method":"morvanta/event/x","params":{"msg":{"list":[)";
  while (line.size() <= LongLineCut::kMaxCutLineBytes) line += R"("item",)";
  line += R"("last"]}}})";
  EXPECT_FALSE(cut(line));
  EXPECT_FALSE(cut(line, 1000));
  // The cutter is ready for the next line once taken.
  LongLineCut cutter;
  cutter.feed(line);
  EXPECT_FALSE(cutter.take());
  cutter.feed(R"({"a":"b"})");
  EXPECT_EQ(cutter.take(), std::optional<std::string>(R"({"a":"b"})"));
}

}  // namespace
}  // namespace velquor::morvanta
