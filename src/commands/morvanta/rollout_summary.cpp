/*
 * Finds the timestamp of the latest user message in a rollout file, and converts between RFC 3339
 * text and milliseconds since 1970. Each line passes a cheap text filter before it is parsed; the
 * records that are user messages yield a timestamp, which is turned into a number so that
 * different notations can be compared. A scan returns its best result with the offset it reached
 * and the bytes just before it. Handed back to the next scan, these let it read only what was
 * appended, provided the bytes still match.
 */
#include "commands/morvanta/rollout_summary.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "commands/morvanta/common.hpp"
#include "commands/morvanta/rollout_lines.hpp"
#include "morvanta/json_lines.hpp"
#include "utils/utf8.hpp"
#include "utils/text.hpp"

namespace velquor::commands::morvanta {
namespace {

using Json = nlohmann::json;

std::optional<std::string> text_of(const Json& object, const char* key) { return string_member(object, key); }

// Checks only for a number or a non-blank string; whether the string can be read as a time is
// decided later by timestamp_order_key.
bool usable_timestamp(const Json& value) {
  if (value.is_number()) return true;
  return value.is_string() && !velquor::utils::trim_unicode(value.get_ref<const std::string&>()).empty();
}

// Days since 1970-01-01 of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day comes last: January and February belong to
  // the year before. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Also covers a start beyond the end of the text, so callers may ask for fixed positions without
  // checking the length first.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A decimal number: optional sign, digits with an optional fraction (at least one digit in
// all), optional exponent. "inf" and "NaN" are not numbers here.
std::optional<double> decimal_number(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++mantissa;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++mantissa;
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  // The whole text must be used up. A date such as "2024-05-01T..." stops at the first "-" and is
  // left to the date parser.
  if (i != text.size()) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  // An exponent too large for a double, as in "1e999", becomes infinity and is refused.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool might_be_user_message(std::string_view line) {
  return line.find("user") != std::string_view::npos || line.find("\\u") != std::string_view::npos;
}

}  // namespace

bool is_utf8(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The mask tests the top bit of eight bytes at once; a set bit means a byte that is not ASCII.
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  if (i == n) return true;
  // Everything before `i` is ASCII, so the cut falls on a character boundary and only the rest
  // needs the full check.
  return velquor::utils::utf8::validate(text.substr(i)).valid;
}

bool is_user_message_record(const Json& record) {
  if (!record.is_object()) return false;
  auto payload = record.find("payload");
  if (payload == record.end() || !payload->is_object()) return false;
  const auto type = text_of(record, "type");
  const auto payload_type = text_of(*payload, "type");
  const auto role = text_of(*payload, "role");
  if (!type || !payload_type) return false;
  const bool user_message = *payload_type == "message" && role && *role == "user";
  if (*type == "response_item") return user_message;
  // An event_msg counts by its payload type alone, without a role; a response_item needs both the
  // type "message" and the role "user".
  if (*type == "event_msg") return *payload_type == "user_message" || user_message;
  return false;
}

Json user_message_timestamp(const Json& record) {
  if (auto it = record.find("timestamp"); it != record.end() && usable_timestamp(*it)) return *it;
  // Requires a record that is_user_message_record accepted: a const lookup of a missing key is
  // undefined in nlohmann::json.
  const Json& payload = record["payload"];
  if (auto it = payload.find("timestamp"); it != payload.end() && usable_timestamp(*it)) return *it;
  if (auto time = payload.find("time"); time != payload.end() && time->is_object()) {
    if (auto it = time->find("created"); it != time->end() && usable_timestamp(*it)) return *it;
  }
  return nullptr;
}

std::optional<double> timestamp_order_key(const Json& value) {
  // Numbers, and strings holding one, are taken as they stand without converting units; only date
  // texts are turned into milliseconds.
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (auto number = decimal_number(text)) return number;
  if (auto millis = parse_rfc3339_millis(text)) return static_cast<double>(*millis);
  return std::nullopt;
}

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view t) {
  auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The digits read up to position 18 prove the text has at least 19 characters, so these indexes
  // are in range.
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12) return std::nullopt;
  const int month_days = kDays[*month - 1] + (*month == 2 && is_leap(*year) ? 1 : 0);
  // Second 60 is let through for leap seconds; 23:59:60 gives the same value as 00:00:00 of the
  // next day.
  if (*day < 1 || *day > month_days || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t begin = at;
    int scale = 100;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      millis += (t[at] - '0') * scale;
      // The scale reaches 0 after three digits, so further ones are read but add nothing: ".1239"
      // gives 123.
      scale /= 10;
      ++at;
    }
    if (at == begin) return std::nullopt;
  }
  // A time without a zone is refused, since it names no single instant.
  if (at >= t.size()) return std::nullopt;
  std::int64_t offset_minutes = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    auto oh = digits(t, at + 1, 2), om = digits(t, at + 4, 2);
    if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (t[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The offset is subtracted to reach UTC: 1970-01-02T00:00:00+01:00 gives 86400 - 3600 = 82800
  // seconds.
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::string format_rfc3339_millis(std::int64_t millis) {
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  // Division rounds toward zero, so times before 1970 need a borrowed second: -1 becomes second -1
  // with 999 milliseconds, printed as 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&when, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, rest);
}

Json scan_last_user_message(const std::filesystem::path& rollout) { return scan_user_messages(rollout, nullptr).found; }

namespace {
constexpr std::size_t kScanTail = 64;

// True when the file holds `tail` just before `settled`.
bool still_holds(int fd, const UserMessageScan& before) {
  // Keeps the unsigned subtraction below from wrapping around.
  if (before.settled < before.tail.size()) return false;
  std::string bytes(before.tail.size(), '\0');
  std::size_t got = 0;
  const auto from = static_cast<off_t>(before.settled - before.tail.size());
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // An end of file here means the file is now shorter than the earlier scan saw, so its result
    // cannot be continued.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return bytes == before.tail;
}
}  // namespace

UserMessageScan scan_user_messages(const std::filesystem::path& rollout, const UserMessageScan* before) {
  UserMessageScan out;
  const int fd = open_rollout_for_reading(rollout);
  if (fd < 0) return out;
  std::uint64_t start = 0;
  if (before && before->settled > 0 && still_holds(fd, *before) &&
      ::lseek(fd, static_cast<off_t>(before->settled), SEEK_SET) >= 0) {
    // Takes over the earlier best timestamp and key as well, since the lines they came from are
    // not read again.
    out = *before;
    start = before->settled;
  } else {
    (void)::lseek(fd, 0, SEEK_SET);
  }
  Json& best = out.found;
  double& best_key = out.key;
  std::uint64_t settled = 0;
  (void)for_each_line(
      fd,
      [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Invalid UTF-8 ends the scan rather than skipping the line. What was found before it is
        // kept, and the settled offset stays at the start of that line.
        if (!is_utf8(line)) return LineStep::Stop;
        if (!might_be_user_message(line)) return LineStep::Continue;
        if (velquor::utils::trim_unicode(line).empty()) return LineStep::Continue;
        auto parsed = velquor::morvanta::parse_json_values(line);
        for (const auto& record : parsed.values) {
          if (!is_user_message_record(record)) continue;
          Json stamp = user_message_timestamp(record);
          if (stamp.is_null()) continue;
          auto key = timestamp_order_key(stamp);
          if (!key) continue;
          // On equal keys the later record wins. A last line without a line feed is read again by
          // the next scan, which does no harm, as the same record gives the same key.
          if (best.is_null() || *key >= best_key) {
            best = std::move(stamp);
            best_key = *key;
          }
        }
        return LineStep::Continue;
      },
      &settled);
  // for_each_line counts from where its reading began, so the starting offset is added to get a
  // position in the file.
  out.settled = start + settled;
  const std::uint64_t tail = std::min<std::uint64_t>(kScanTail, out.settled);
  out.tail.assign(tail, '\0');
  std::size_t got = 0;
  while (got < out.tail.size()) {
    const ssize_t n =
        ::pread(fd, out.tail.data() + got, out.tail.size() - got, static_cast<off_t>(out.settled - tail + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < out.tail.size()) {  // nothing to go on from
    // With 0 here the next scan starts from the beginning of the file; the timestamp found in this
    // one is still returned.
    out.settled = 0;
    out.tail.clear();
  }
  ::close(fd);
  return out;
}

}  // namespace velquor::commands::morvanta
