/*
 * Writes outgoing lines member by member and reads incoming ones in two ways. parse_incoming_line
 * parses a whole line strictly into RawMessage, then picks the message kind from the members
 * present. The two scanners instead carry a small state from one feed call to the next, so a line
 * may come in pieces of any size. The caller feeds the pieces in order and then asks reply_id or
 * shape. Each scanner object follows one line, as nothing resets its state.
 */
#include "morvanta/jsonrpc.hpp"

#include <cctype>

#include "utils/result.hpp"
#include "utils/json/json.hpp"

namespace velquor::morvanta {

namespace {

Result<std::string> finish(json::CompactWriter&& writer) { return std::move(writer).finish(); }

struct RawMessage {
  std::optional<std::uint64_t> id;
  std::optional<std::string> method;
  std::optional<Json> result;  // present (null included) when the member is there
  std::optional<std::string> error;
  std::optional<Json> params;
};

// A null id leaves raw.id empty, so a line with "id": null and a method becomes a notification; a
// value that get_u64 refuses fails the whole line.
Result<void> read_id(const Json& value, RawMessage& raw) {
  if (value.is_null()) return {};
  auto id = json::get_u64(value);
  if (!id) return std::unexpected(json::at_field(id.error(), "id"));
  raw.id = *id;
  return {};
}

Result<void> read_method(const Json& value, RawMessage& raw) {
  if (value.is_null()) return {};
  auto method = json::get_string(value);
  if (!method) return std::unexpected(json::at_field(method.error(), "method"));
  raw.method = std::move(*method);
  return {};
}

Result<void> read_error(const Json& value, RawMessage& raw) {
  if (value.is_null()) return {};
  if (auto is_object = json::expect_object(value, "struct RpcErrorDetail"); !is_object) {
    return std::unexpected(json::at_field(is_object.error(), "error"));
  }
  auto message = json::required_string(value, "message");
  if (!message) return std::unexpected(json::at_field(message.error(), "error"));
  raw.error = std::move(*message);
  return {};
}

// Takes "result" and "params" out of `value` instead of copying them: the parsed line is
// not used again.
Result<RawMessage> read_raw(Json&& value) {
  RawMessage raw;
  if (value.is_object()) {
    if (const Json* id = json::member(value, "id")) {
      TRY(read_id(*id, raw));
    }
    if (const Json* method = json::member(value, "method")) {
      TRY(read_method(*method, raw));
    }
    if (auto result = value.find("result"); result != value.end()) raw.result = std::move(*result);
    if (const Json* error = json::member(value, "error")) {
      TRY(read_error(*error, raw));
    }
    if (auto params = value.find("params"); params != value.end() && !params->is_null()) {
      raw.params = std::move(*params);
    }
    return raw;
  }
  if (value.is_array()) {
    if (value.size() != 5) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 5 elements");
    }
    TRY(read_id(value[0], raw));
    TRY(read_method(value[1], raw));
    // By position a null cannot be told from an absent result.
    if (!value[2].is_null()) raw.result = std::move(value[2]);
    TRY(read_error(value[3], raw));
    if (!value[4].is_null()) raw.params = std::move(value[4]);
    return raw;
  }
  return std::unexpected(json::invalid_type(value, "struct RawMessage"));
}

}  // namespace

// Absent params leave the member out, while a JSON null held in the optional goes out as
// "params":null. The writer calls are not checked one by one; the caller gets the Result of
// finish.
Result<std::string> request_line(std::uint64_t id, std::string_view method, const std::optional<Json>& params) {
  json::CompactWriter writer;
  writer.begin_object();
  writer.key("id");
  writer.u64(id);
  writer.key("method");
  writer.string(method);
  if (params) {
    writer.key("params");
    writer.value(*params);
  }
  writer.end_object();
  return finish(std::move(writer));
}

Result<std::string> response_line(std::uint64_t id, const Json& result) {
  json::CompactWriter writer;
  writer.begin_object();
  writer.key("id");
  writer.u64(id);
  writer.key("result");
  writer.value(result);
  writer.end_object();
  return finish(std::move(writer));
}

Result<std::string> error_response_line(std::uint64_t id, std::int64_t code, std::string_view message) {
  json::CompactWriter writer;
  writer.begin_object();
  writer.key("id");
  writer.u64(id);
  writer.key("error");
  writer.begin_object();
  writer.key("code");
  writer.i64(code);
  writer.key("message");
  writer.string(message);
  writer.end_object();
  writer.end_object();
  return finish(std::move(writer));
}

// With an id, a non-null result wins over an error, and an error over a method:
// {"id":7,"result":null,"error":{"message":"no"}} becomes an ErrorResponseMessage, but with
// "result":1 it becomes a ResponseMessage. Without an id, only a method makes a message.
Result<IncomingMessage> parse_incoming_line(std::string_view line) {
  auto value = json::parse_strict(line);
  if (!value) return std::unexpected("JSON parse error: " + value.error());
  auto raw = read_raw(std::move(*value));
  if (!raw) return std::unexpected("JSON parse error: " + raw.error());
  if (raw->id) {
    // A null result answers the call only when no error came with it: a refusal that also
    // carries "result": null is still a refusal.
    const bool answered = raw->result && !(raw->result->is_null() && raw->error);
    if (answered) return ResponseMessage{*raw->id, std::move(*raw->result)};
    if (raw->error) return ErrorResponseMessage{*raw->id, std::move(*raw->error)};
    if (raw->method) return RequestMessage{*raw->id, std::move(*raw->method), std::move(raw->params)};
    return std::unexpected(std::string("Unrecognized JSON-RPC message shape"));
  }
  if (raw->method) return NotificationMessage{std::move(*raw->method), std::move(raw->params)};
  return std::unexpected(std::string("Unrecognized JSON-RPC message shape"));
}

// Gets the first byte of each top-level value, which is enough to judge it: a digit starts a
// usable id, and n can only start null. A result counts as soon as it begins, so a line cut inside
// a huge one can still name its call. An id that opens with a quote or a minus collects no digits
// and leaves reply_id with nothing to return.
void LineShapeScanner::begin_value(char c) {
  phase_ = Phase::InValue;
  if (member_ == Member::Id) {
    // A line that names two ids names no call for certain.
    id_repeated_ = id_seen_;
    id_seen_ = true;
    reading_id_ = c >= '0' && c <= '9';
    id_digits_.assign(reading_id_ ? 1 : 0, c);
  } else if (member_ == Member::Result) {
    has_result_ = true;  // even null: a null result answers its call
  } else if (member_ == Member::Error) {
    has_error_ = c != 'n';  // a null error counts as absent
  }
}

// The byte after the last digit decides: 7 followed by a comma is accepted, 7.5 is not. If the
// input stops right after the digits this does not run and id_ok_ stays false, since more digits
// could have followed.
void LineShapeScanner::finish_id(char next) {
  reading_id_ = false;
  // Only a plain non-negative integer of at most 20 digits is an id ("1.5" or "1e3" is not).
  id_ok_ = next != '.' && next != 'e' && next != 'E' && id_digits_.size() <= 20;
}

void LineShapeScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (phase_ == Phase::Done) return;
    if (reading_id_) {
      if (c >= '0' && c <= '9') {
        // Storing stops at 21 digits, one more than finish_id accepts, which is enough to show
        // that the id is too long.
        if (id_digits_.size() <= 20) id_digits_.push_back(c);
        continue;
      }
      // The byte is not used up here: it may be the comma or bracket that ends the value, so it
      // goes on to the switch below.
      finish_id(c);
    }
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (phase_ == Phase::InKey) {
          phase_ = Phase::ExpectColon;
          member_ = key_ == "id"       ? Member::Id
                    : key_ == "result" ? Member::Result
                    : key_ == "error"  ? Member::Error
                                       : Member::Other;
        }
      } else if (phase_ == Phase::InKey && key_.size() < 8) {
        // Eight bytes suffice: the longest name compared is "result" with six, so a longer key cut
        // at eight matches none.
        key_.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    switch (phase_) {
      case Phase::Start:
        if (c == '{') {
          phase_ = Phase::ExpectKey;
        } else if (c == '[') {
          array_form_ = true;
          phase_ = Phase::ExpectValue;
          member_ = Member::Id;
        } else {
          phase_ = Phase::Done;  // not a message
        }
        continue;
      case Phase::ExpectKey:
        if (c == '"') {
          in_string_ = true;
          key_.clear();
          phase_ = Phase::InKey;
        } else {
          phase_ = Phase::Done;  // "}" or a broken line
        }
        continue;
      case Phase::ExpectColon:
        phase_ = c == ':' ? Phase::ExpectValue : Phase::Done;
        continue;
      case Phase::ExpectValue:
        begin_value(c);
        break;  // the value's first byte may open a string or a container
      case Phase::InValue:
        // The value's own brackets count in depth_, so only a comma outside them separates
        // members. In {"result":{"a":[1,2]},"id":7} depth_ goes 1, 2, 1, 0, and only the comma
        // after that 0 leads to the next key.
        if (depth_ == 0 && c == ',') {
          if (array_form_) {
            ++element_;
            member_ = element_ == 2 ? Member::Result : element_ == 3 ? Member::Error : Member::Other;
            phase_ = Phase::ExpectValue;
          } else {
            phase_ = Phase::ExpectKey;
          }
          continue;
        }
        if (depth_ == 0 && (c == '}' || c == ']')) {
          phase_ = Phase::Done;
          continue;
        }
        break;
      default:
        continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      --depth_;
    }
  }
}

std::optional<std::uint64_t> LineShapeScanner::reply_id() const {
  // A request carries an id too, so a result or a non-null error must also have been seen.
  if (!id_ok_ || id_repeated_ || !(has_result_ || has_error_)) return std::nullopt;
  std::uint64_t id = 0;
  for (const char d : id_digits_) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Tested before the multiplication so that nothing wraps. For 18446744073709551616 the last
    // step has id 1844674407370955161 and digit 6; (UINT64_MAX - 6) / 10 is 1844674407370955160,
    // so it is refused, while a final digit 5 still fits.
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;  // more than 64 bits
    id = id * 10 + digit;
  }
  return id;
}

// frames_ is the stack of open containers, each object with its current key, so depth and keys
// together give the place. An "id" in an object nested inside params sits three frames deep and
// gets no slot.
std::string* NotificationShapeScanner::capture_slot() {
  if (frames_.size() == 1 && frames_[0].key == "method") return &found_.method;
  if (frames_.size() == 2 && frames_[0].key == "params" && frames_[1].object) {
    if (frames_[1].key == "conversationId") return &found_.conversation_id;
    if (frames_[1].key == "id") return &found_.turn_id;
  }
  return nullptr;
}

// Runs when a string value or a container closes. With no frame left the top-level object has
// ended and later bytes are ignored; otherwise a comma or a closing bracket is due.
void NotificationShapeScanner::end_value() {
  if (frames_.empty()) {
    done_ = true;
    return;
  }
  want_ = Want::Next;
}

void NotificationShapeScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (done_ || broken_) return;
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        capture_broken_ = true;
        continue;
      }
      if (c == '\\') {
        escaped_ = true;
        if (!reading_key_) capture_broken_ = true;
        continue;
      }
      if (c != '"') {
        // One byte beyond kMaxText is kept, so at the closing quote a size of 513 shows a text
        // that is too long, while 512 is still accepted.
        if ((reading_key_ || capture_) && text_.size() < kMaxText + 1) text_.push_back(c);
        continue;
      }
      in_string_ = false;
      if (reading_key_) {
        reading_key_ = false;
        // A key with an escape or longer than any we follow names no member we follow.
        frames_.back().key = capture_broken_ || frames_.size() > 2 ? std::string() : std::move(text_);
        capture_broken_ = false;
        want_ = Want::Colon;
      } else {
        // A refused text leaves found_ as it was: without a method shape returns none, while a
        // conversation or turn id not captured is simply empty.
        if (capture_ && !capture_broken_ && text_.size() <= kMaxText) *capture_ = std::move(text_);
        capture_ = nullptr;
        capture_broken_ = false;
        end_value();
      }
      text_.clear();
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    switch (want_) {
      case Want::Key:
        if (c == '"') {
          in_string_ = true;
          reading_key_ = true;
        } else if (c == '}' && frames_.back().key.empty()) {
          frames_.pop_back();
          end_value();
        } else {
          broken_ = true;
        }
        continue;
      case Want::Colon:
        if (c != ':') broken_ = true;
        want_ = Want::Value;
        // Presence alone counts, whatever the value: a line with a top-level id is not reported as
        // a notification.
        if (frames_.size() == 1 && frames_[0].key == "id") has_id_ = true;
        continue;
      case Want::Next:
        if (c == ',') {
          want_ = frames_.back().object ? Want::Key : Want::Value;
          if (frames_.back().object) frames_.back().key.clear();
        } else if (c == (frames_.back().object ? '}' : ']')) {
          frames_.pop_back();
          end_value();
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') {
          broken_ = true;  // anything but the rest of a number, true, false or null
        }
        continue;
      case Want::Value:
        if (frames_.empty() && c != '{') {
          broken_ = true;
          continue;
        }
        if (c == '"') {
          in_string_ = true;
          capture_ = capture_slot();
        } else if (c == '{') {
          frames_.push_back({true, {}});
          want_ = Want::Key;
        } else if (c == '[') {
          frames_.push_back({false, {}});
        } else if (c == ']' && !frames_.empty() && !frames_.back().object) {
          frames_.pop_back();  // an empty array
          end_value();
        } else {
          // A number, true, false or null: its bytes run until a delimiter, which ends it.
          want_ = Want::Next;
        }
        continue;
    }
  }
}

// done_ is not required, so a line cut short still yields what it had named so far.
std::optional<NotificationShapeScanner::Shape> NotificationShapeScanner::shape() const {
  if (broken_ || has_id_ || found_.method.empty()) return std::nullopt;
  return found_;
}

// line[cut] is the first byte left out; while it is a UTF-8 continuation byte the cut moves back,
// so a split character is dropped whole. With max_bytes 2, "a" followed by the bytes C3 A9 gives
// just "a". The result is a view into the caller's text and must not outlive it.
std::string_view log_excerpt(std::string_view line, std::size_t max_bytes) {
  if (line.size() <= max_bytes) return line;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut);
}

}  // namespace velquor::morvanta
