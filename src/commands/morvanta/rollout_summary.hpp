#pragma once
// What the session list shows of a rollout file: the time of its last user message, and
// RFC 3339 times.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velquor::commands::morvanta {

// The record is a user message: a "response_item" whose payload is a user "message", or an
// "event_msg" whose payload is a "user_message" or a user "message".
bool is_user_message_record(const nlohmann::json& record);

// The record's timestamp as found: the first of its "timestamp", the payload's "timestamp"
// and the payload's "time"."created" that is a number or a non-blank text; null for none.
nlohmann::json user_message_timestamp(const nlohmann::json& record);

// The ordering key of a timestamp value: a number as is; a text that is a decimal number,
// that number; otherwise an RFC 3339 text as milliseconds since the epoch; none otherwise.
std::optional<double> timestamp_order_key(const nlohmann::json& value);

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)".
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string format_rfc3339_millis(std::int64_t millis);

// The timestamp (as found) of the user message with the greatest key in the file (the later
// record on equal keys); null when there is none or the file cannot be opened. Reading ends
// at a read error or a line that is not UTF-8, with what was found before it.
nlohmann::json scan_last_user_message(const std::filesystem::path& rollout);

// What a scan for the last user message found in the file, and where it may go on when the
// file has grown since: `settled` bytes are read (through the last whole line), `tail` is
// what ends them, so a file replaced by another is not taken for the same one grown.
struct UserMessageScan {
  nlohmann::json found = nullptr;  // as scan_last_user_message gives it
  double key = 0;                  // the ordering key of `found`
  std::uint64_t settled = 0;
  std::string tail;
};

// The same as scan_last_user_message, going on from `before` (an earlier scan of the file)
// when the file still begins with what that scan read, else from the start.
UserMessageScan scan_user_messages(const std::filesystem::path& rollout, const UserMessageScan* before);

// True when every byte sequence of the text is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace velquor::commands::morvanta
