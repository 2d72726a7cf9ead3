// The last user message of a rollout file and the time formats of the session list.
#include "commands/morvanta/rollout_summary.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;

TEST(Rfc3339, ParseAndFormat) {
  EXPECT_EQ(parse_rfc3339_millis("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_rfc3339_millis("2026-12-13T20:25:13.123Z"), 1797193513123);
  EXPECT_EQ(parse_rfc3339_millis("2026-12-13t20:25:13.1239z"), 1797193513123) << "digits past milliseconds dropped";
  // Offsets are subtracted: 04:25 at +08:00 is 20:25 UTC on the day before, and 19:25 at -01:00 on
  // the next line is 20:25 UTC on the same day.
  EXPECT_EQ(parse_rfc3339_millis("2026-12-14T04:25:13.123+08:00"), 1797193513123);
  EXPECT_EQ(parse_rfc3339_millis("2026-12-13T19:25:13.123-01:00"), 1797193513123);
  EXPECT_EQ(parse_rfc3339_millis("2024-02-29T00:00:00Z"), 1709164800000);
  // Refused are a 29 February outside a leap year, a missing offset, a point without digits, month
  // 13, hour 24 and a trailing space. Nothing is rounded to a neighbouring date or trimmed.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2026-12-13T20:25:13", "2026-12-13T20:25:13.Z",
                          "2026-13-01T00:00:00Z", "2026-12-13T24:00:00Z", "2026-12-13T20:25:13Z ", "yesterday", ""}) {
    EXPECT_FALSE(parse_rfc3339_millis(bad)) << bad;
  }
  EXPECT_EQ(format_rfc3339_millis(1797193513123), "2026-12-13T20:25:13.123Z");
  // The milliseconds are padded to three digits, so 5 is written as .005.
  EXPECT_EQ(format_rfc3339_millis(5), "1970-01-01T00:00:00.005Z");
}

// Numbers, decimal texts and dates are brought to one numeric scale so that they can be compared
// with each other. A date counts in milliseconds, which makes one second past the epoch 1000.
TEST(TimestampOrder, NumbersDecimalTextsAndDates) {
  EXPECT_EQ(timestamp_order_key(Json(1700000000000)), 1700000000000.0);
  EXPECT_EQ(timestamp_order_key(Json(1.5)), 1.5);
  EXPECT_EQ(timestamp_order_key(Json("1700000000000")), 1700000000000.0);
  EXPECT_EQ(timestamp_order_key(Json("-2.5e3")), -2500.0);
  EXPECT_EQ(timestamp_order_key(Json("1970-01-01T00:00:01Z")), 1000.0);
  // "NaN" and "inf" are refused although number parsers commonly accept them; a NaN key would
  // compare false with everything and break the search for the greatest.
  for (const Json& ignored : {Json("NaN"), Json("inf"), Json(" 5"), Json("soon"), Json(true), Json(nullptr)}) {
    EXPECT_FALSE(timestamp_order_key(ignored)) << ignored.dump();
  }
}

TEST(UserMessages, RecordKindsAndTimestampPlaces) {
  struct Case {
    const char* record;
    bool user;
    const char* stamp;  // JSON of the timestamp found
  };
  // An event_msg counts as the user's with a payload type of user_message, or of message with the
  // role user; a response_item counts only in the second form. The record's own timestamp comes
  // before those in the payload, and a blank one is passed over, which is how the 7 under
  // time.created is reached.
  const Case cases[] = {
      {R"({"type":"response_item","timestamp":"t1","payload":{"type":"message","role":"user"}})", true, R"("t1")"},
      {R"({"type":"response_item","timestamp":"t1","payload":{"type":"message","role":"assistant"}})", false, "null"},
      {R"({"type":"event_msg","timestamp":5,"payload":{"type":"user_message"}})", true, "5"},
      {R"({"type":"event_msg","payload":{"type":"message","role":"user","timestamp":"t2"}})", true, R"("t2")"},
      {R"({"type":"event_msg","timestamp":"  ","payload":{"type":"user_message","time":{"created":7}}})", true, "7"},
      {R"({"type":"event_msg","payload":{"type":"user_message"}})", true, "null"},
      {R"({"type":"response_item","payload":{"type":"user_message"}})", false, "null"},
      {R"({"type":"event_msg","payload":"user_message"})", false, "null"},
      {R"({"type":"event_msg"})", false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const Json record = Json::parse(c.record);
    EXPECT_EQ(is_user_message_record(record), c.user);
    // The timestamp is only asked of records that are user messages; for the others the stamp in
    // the table is a filler.
    if (c.user) {
      EXPECT_EQ(user_message_timestamp(record).dump(), c.stamp);
    }
  }
}

class RolloutScan : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a test can change a rollout between two scans. Binary
  // mode keeps line ends and invalid bytes exactly as given.
  std::filesystem::path write(const std::string& text) {
    const auto path = dir_ / "rollout.jsonl";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(RolloutScan, GreatestKeyWinsAndIsReturnedAsFound) {
  // The date equals 1797193513123 and beats the later record's 1797193513000 by 123 milliseconds,
  // so the position in the file does not decide. The assistant's record has the same date but is
  // not a candidate. A carriage return before the line end and blank lines do no harm.
  const auto path = write(
      R"({"type":"session_meta","payload":{"cwd":"/w"}})"
      "\n"
      R"({"type":"event_msg","timestamp":"2026-12-13T20:25:13.123Z","payload":{"type":"user_message"}})"
      "\r\n"
      R"({"type":"event_msg","timestamp":1797193513000,"payload":{"type":"user_message"}})"
      "\n\n   \n"
      R"({"type":"response_item","timestamp":"2026-12-13T20:25:13.123Z","payload":{"type":"message","role":"assistant"}})"
      "\n");
  EXPECT_EQ(scan_last_user_message(path).dump(), R"("2026-12-13T20:25:13.123Z")") << "text compared as milliseconds";
}

TEST_F(RolloutScan, EqualKeysTakeTheLaterRecordAndValuesShareLines) {
  // The text "1000" and the number 1000 have equal keys and stand on one line, so the second is
  // taken; the dump without quotes shows which one it was. The broken rest of the last line does
  // not undo what was found before it.
  const auto path = write(R"({"type":"event_msg","timestamp":"1000","payload":{"type":"user_message"}} )"
                          R"({"type":"event_msg","timestamp":1000,"payload":{"type":"user_message"}})"
                          "\n"
                          R"({"type":"event_msg","timestamp":999,"payload":{"type":"user_message"}} {broken)"
                          "\n");
  EXPECT_EQ(scan_last_user_message(path).dump(), "1000");
}

TEST_F(RolloutScan, InvalidUtf8EndsTheScanWithWhatWasFound) {
  const auto path =
      write(std::string(R"({"type":"event_msg","timestamp":1,"payload":{"type":"user_message"}})") + "\n\xff\xfe\n" +
            R"({"type":"event_msg","timestamp":2,"payload":{"type":"user_message"}})" + "\n");
  // The record after the invalid line has the greater key 2, so the answer 1 shows that the scan
  // stopped there instead of skipping the line.
  EXPECT_EQ(scan_last_user_message(path).dump(), "1");
}

TEST_F(RolloutScan, EscapedKeysAreRead) {
  const auto path = write(R"({"type":"event_msg","timestamp":3,"payload":{"type":"\u0075ser_message"}})");
  EXPECT_EQ(scan_last_user_message(path).dump(), "3") << "also without a final line end";
}

TEST_F(RolloutScan, NothingFound) {
  EXPECT_TRUE(scan_last_user_message(write(R"({"type":"session_meta","payload":{}})"
                                           "\n"))
                  .is_null());
  EXPECT_TRUE(scan_last_user_message(dir_ / "absent.jsonl").is_null());
  EXPECT_TRUE(scan_last_user_message(dir_.path()).is_null()) << "a directory is not a rollout";
}

// A file scanned before and changed since: the scan goes on from where the earlier one left
// it when the file only grew, and finds what a scan of the whole file finds.
TEST_F(RolloutScan, AGrownFileIsReadFromWhereTheLastScanLeftIt) {
  // Builds one record without a line end. With timestamps of one digit the records are equally
  // long, which the replaced file and the last part of this test depend on.
  const auto user = [](const std::string& at) {
    return R"({"type":"event_msg","timestamp":)" + at + R"(,"payload":{"type":"user_message"}})";
  };
  struct Case {
    const char* what;
    std::string before, after;
  };
  // Each case compares a resumed scan with a full one. In the replaced file the old result 5 must
  // be dropped, since the file now holds only 1 and 2, even though it grew. In the unfinished case
  // the 30 bytes of the last line may not be counted as read, or the finished record with 8 would
  // be lost.
  const Case cases[] = {
      {"a later message appended", user("5") + "\n", user("5") + "\n" + user("7") + "\n"},
      {"an earlier one appended", user("5") + "\n", user("5") + "\n" + user("3") + "\n"},
      {"an unfinished last line finished", user("5") + "\n" + user("8").substr(0, 30),
       user("5") + "\n" + user("8") + "\n"},
      {"a whole last line without its line end", user("5") + "\n" + user("8"), user("5") + "\n" + user("8") + "\n"},
      {"replaced by a longer file", user("5") + "\n", user("1") + "\n" + user("2") + "\n"},
      {"shortened", user("5") + "\n" + user("6") + "\n", user("4") + "\n"},
      {"grown after a line that is not UTF-8", user("5") + "\n\xff\n", user("5") + "\n\xff\n" + user("9") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = write(c.before);
    const auto first = scan_user_messages(path, nullptr);
    EXPECT_EQ(first.found, scan_last_user_message(path));
    write(c.after);
    // The earlier result is passed in as the point to go on from; the full scan on the next line
    // is the measure for it.
    const auto next = scan_user_messages(path, &first);
    EXPECT_EQ(next.found, scan_last_user_message(path));
    // It goes on next time after the last whole line, or at the line that stopped it.
    const auto bad = c.after.find('\xff');
    // The invalid byte is the first of its line, so its position is also the start of that line.
    // The other files end with a line end, which puts the point at their full length.
    EXPECT_EQ(next.settled, bad != std::string::npos ? bad : c.after.rfind('\n') + 1);
  }

  // What lies before the point it goes on from is not read again: an earlier line changed in
  // place (same length, same last bytes) goes unseen, as only the grown part is read.
  const auto path = write(user("5") + "\n" + user("1") + "\n");
  // The first scan finds 5. The rewrite then turns that 5 into 9 and appends a 2: going on from
  // the first scan compares only 5 and 2, while a scan from the start meets the 9.
  const auto first = scan_user_messages(path, nullptr);
  write(user("9") + "\n" + user("1") + "\n" + user("2") + "\n");
  EXPECT_EQ(scan_user_messages(path, &first).found, 5);
  EXPECT_EQ(scan_user_messages(path, nullptr).found, 9);
}

TEST(Utf8, FastCheckAgreesOnEdges) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("plain ascii text that is longer than eight bytes"));
  // Eight ASCII bytes come first, so the multi-byte characters start right behind a full group of
  // eight; the next check cuts the second byte sequence short at the same place.
  EXPECT_TRUE(is_utf8("abcdefgh\xe4\xbd\xa0\xe5\xa5\xbd"));
  EXPECT_FALSE(is_utf8("abcdefgh\xe4\xbd"));
  // Well-formed bit patterns are not enough: this is an encoded surrogate, and the line below
  // holds an overlong two-byte form of the slash. UTF-8 forbids both.
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(is_utf8("abcdefghijklmnop\xc0\xaf"));
}

}  // namespace
}  // namespace velquor::commands::morvanta
