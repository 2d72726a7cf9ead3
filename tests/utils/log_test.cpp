/*
 * Checks how log records are formatted and how the log file is filtered and rotated by size. The
 * format test passes in fixed times and compares strings, switching the time zone of the whole
 * process as it goes. The file tests share a fixture that opens the log in a temporary folder,
 * write through the level functions and read the resulting files back. The open log is state
 * shared by those free functions, so it has to be closed after each test.
 */
#include "utils/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/temp_dir.hpp"

namespace velquor::log {
namespace {

using std::chrono::system_clock;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LogFormat, LineFormatInLocalTimeWithOffset) {
  struct Case {
    const char* tz;
    const char* expected;
  };
  // 2026-03-01T08:15:02.481Z
  const auto when = system_clock::time_point(std::chrono::milliseconds(1772352902481LL));
  // One instant is shown in three zones. The St. John's row covers a negative offset with minutes:
  // 08:15 less 3:30 is 04:45.
  for (const Case& c :
       {Case{"Asia/Shanghai", "[2026-03-01T16:15:02.481+08:00][INFO][velquor] [setup] main window built, label=main"},
        Case{"UTC", "[2026-03-01T08:15:02.481+00:00][INFO][velquor] [setup] main window built, label=main"},
        Case{"America/St_Johns",
             "[2026-03-01T04:45:02.481-03:30][INFO][velquor] [setup] main window built, label=main"}}) {
    testing::ScopedEnv tz("TZ", c.tz);
    // Changing TZ alone may not reach the C library's cached zone data; tzset makes it read the
    // variable again.
    tzset();
    EXPECT_EQ(format_log_record(Level::Info, "velquor", "[setup] main window built, label=main", when), c.expected);
  }
  // The last ScopedEnv has gone out of scope by now, so this reloads the zone from the environment
  // outside the loop.
  tzset();
  const auto t = system_clock::time_point(std::chrono::seconds(1772352902));
  // The bracketed time is 31 characters in any zone: 23 for date and time, 6 for the offset and 2
  // brackets. Skipping it keeps the check independent of the machine's zone.
  EXPECT_EQ(format_log_record(Level::Error, "velquor::commands::morvanta", "x", t).substr(31),
            "[ERROR][velquor::commands::morvanta] x");
  // The stamp in a rotated name is in UTC, unlike the local time inside the records.
  EXPECT_EQ(rotated_file_name("velquor.log", t), "velquor.log_2026-03-01_08-15-02.log");
}

class LogFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir{"log"};
  void open(std::uint64_t max_bytes) { open_file({.directory = dir.path() / "logs", .max_bytes = max_bytes}); }
  std::filesystem::path log_path() const { return dir.path() / "logs" / "velquor.log"; }
  // Names of everything in the log folder except the live file, sorted because directory iteration
  // has no fixed order.
  std::vector<std::string> rotated() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "logs"))
      if (e.path().filename() != "velquor.log") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs before the dir member is destroyed, so the log is closed before its folder goes away.
  void TearDown() override { close_file(); }
};

TEST_F(LogFileTest, InfoAndAboveReachTheFileDebugAndTraceNever) {
  open(5'000'000);
  error("velquor", "e{}", 1);
  warn("velquor", "w");
  info("velquor::x", "i");
  debug("velquor", "d");
  trace("velquor", "t");
  const std::string text = read_file(log_path());
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\]\[(ERROR|WARN|INFO)\]\[[^\]]+\] .*\n)");
  std::string rest = text;
  int lines = 0;
  // match_continuous makes each match start exactly where the last one ended. Stray text between
  // records therefore stops the loop and stays in rest, where the check below reports it.
  for (std::smatch m; std::regex_search(rest, m, line, std::regex_constants::match_continuous); rest = m.suffix())
    ++lines;
  EXPECT_EQ(lines, 3);
  EXPECT_TRUE(rest.empty()) << rest;
  EXPECT_EQ(text.find("][DEBUG]"), std::string::npos);
  EXPECT_EQ(text.find("][TRACE]"), std::string::npos);
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));
  EXPECT_EQ(std::filesystem::status(log_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LogFileTest, RotatesOnlyBeforeAWriteThatWouldPassTheLimit) {
  // Every record below is one line of the same length.
  const std::string probe = format_log_record(Level::Info, "t", "0123456789", system_clock::now()) + "\n";
  // The length includes the newline, and the timestamp has a fixed width, so the probe measures
  // the later records exactly.
  const std::uint64_t line = probe.size();
  open(line * 2);  // exactly two lines fit
  info("t", "0123456789");
  info("t", "0123456789");
  EXPECT_EQ(std::filesystem::file_size(log_path()), line * 2) << "a file exactly at the limit is kept";
  EXPECT_TRUE(rotated().empty());
  // A third record would bring the file to three lines against a limit of two, so the full file is
  // renamed first and the new one holds this record alone.
  info("t", "0123456789");  // the next write rotates
  ASSERT_EQ(rotated().size(), 1u);
  EXPECT_TRUE(std::regex_match(rotated()[0], std::regex(R"(velquor\.log_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
  EXPECT_EQ(std::filesystem::file_size(log_path()), line);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "logs" / rotated()[0]), line * 2);
}

TEST_F(LogFileTest, AnEmptyFileIsNeverRotatedEvenForALongRecord) {
  open(50);
  // The record alone exceeds the 50 byte limit, yet it is written whole, since rotating an empty
  // file would free no space.
  info("t", "{}", std::string(200, 'x'));
  EXPECT_TRUE(rotated().empty());
  EXPECT_GT(std::filesystem::file_size(log_path()), 200u);
}

TEST_F(LogFileTest, ARotatedNameThatExistsIsKeptWithBak) {
  open(10);
  info("t", "first");
  // Occupy the dated names of this second and the next, so the rotation below meets one.
  const auto now = system_clock::now();
  // The clock may tick between this loop and the write below; covering two seconds keeps the name
  // collision likely even then.
  for (auto t : {now, now + std::chrono::seconds(1)}) {
    std::ofstream(dir.path() / "logs" / rotated_file_name("velquor.log", t)) << "older";
  }
  info("t", "second");
  const auto names = rotated();
  const auto bak =
      std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".log.bak"); });
  ASSERT_NE(bak, names.end());
  EXPECT_EQ(read_file(dir.path() / "logs" / *bak), "older");
  // Dropping the 4 characters of ".bak" gives the dated name, which now holds the file just
  // rotated, while the older content moved to the .bak name.
  const std::string kept = bak->substr(0, bak->size() - 4);
  EXPECT_NE(read_file(dir.path() / "logs" / kept).find("first"), std::string::npos);
  EXPECT_NE(read_file(log_path()).find("second"), std::string::npos);
}

}  // namespace
}  // namespace velquor::log
