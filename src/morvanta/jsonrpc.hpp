#pragma once
// Line formats of the engine protocol: one compact JSON value per line, no "jsonrpc"
// member, never batched. Outgoing objects keep their members in the declared order
// (id, method, params / id, result); values inside go out with sorted keys.
#include <cstdint>
#include "utils/result.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquor::morvanta {

using Json = nlohmann::json;

struct ResponseMessage {
  std::uint64_t id = 0;
  Json result;
};

struct ErrorResponseMessage {
  std::uint64_t id = 0;
  std::string message;
  // Set when the failure is ours, not the engine's answer: the reply could not be read.
  bool unreadable = false;
};

struct RequestMessage {
  std::uint64_t id = 0;
  std::string method;
  std::optional<Json> params;
  // Read from the cut copy of a line too long to keep: its long texts are not whole.
  bool cut = false;
};

struct NotificationMessage {
  std::string method;
  std::optional<Json> params;
};

using IncomingMessage = std::variant<ResponseMessage, ErrorResponseMessage, RequestMessage, NotificationMessage>;

// {"id":..,"method":..,"params":..} without its line end; params left out when absent.
Result<std::string> request_line(std::uint64_t id, std::string_view method, const std::optional<Json>& params);
// {"id":..,"result":..} without its line end.
Result<std::string> response_line(std::uint64_t id, const Json& result);
// {"id":..,"error":{"code":..,"message":..}}: the refusal of a request the program does not serve.
Result<std::string> error_response_line(std::uint64_t id, std::int64_t code, std::string_view message);

// Parses and classifies one line read from the engine. Errors: "JSON parse error: {}" and
// "Unrecognized JSON-RPC message shape". A response whose "result" member is present
// completes its call even when the value is null, unless an error came with it.
Result<IncomingMessage> parse_incoming_line(std::string_view line);

// Follows a line, byte by byte without holding it, far enough to tell whether it is a reply
// and to which call: its one top-level "id" and whether it carries a "result" (null too, as
// the reader takes it) or a non-null "error" (object form, or the five-element array form).
// Serves lines too long to keep and lines the strict reader refuses.
class LineShapeScanner {
 public:
  void feed(std::string_view bytes);
  // The id of the call the line answers; none when the line is not a reply.
  std::optional<std::uint64_t> reply_id() const;

 private:
  enum class Phase { Start, ExpectKey, InKey, ExpectColon, ExpectValue, InValue, Done };
  enum class Member { Other, Id, Result, Error };
  void begin_value(char c);
  void finish_id(char next);

  Phase phase_ = Phase::Start;
  bool array_form_ = false;
  int depth_ = 0;  // nesting below the top-level value's own brackets
  bool in_string_ = false;
  bool escaped_ = false;
  std::string key_;  // the top-level key being read (only its first bytes)
  int element_ = 0;  // array form: index of the top-level element
  Member member_ = Member::Other;
  bool id_seen_ = false;
  bool id_repeated_ = false;
  bool reading_id_ = false;
  std::string id_digits_;
  bool id_ok_ = false;
  bool has_result_ = false;
  bool has_error_ = false;
};

// Follows a line of the object form, byte by byte without holding it, far enough to tell
// whether it is a notification and of which conversation and turn: its top-level "method"
// and, inside its "params" object, "conversationId" and "id" (texts without escapes, each of
// at most kMaxText bytes). Serves event lines too long to keep.
class NotificationShapeScanner {
 public:
  static constexpr std::size_t kMaxText = 512;

  struct Shape {
    std::string method;
    std::string conversation_id;
    std::string turn_id;
  };

  void feed(std::string_view bytes);
  // What the line named; none when it named no method, or a member in a way not followed.
  std::optional<Shape> shape() const;

 private:
  enum class Want { Key, Colon, Value, Next };
  struct Frame {
    bool object = false;
    std::string key;  // the object's member being read (kept for the first two levels)
  };
  // Which captured text a string in this place is, if any.
  std::string* capture_slot();
  void end_value();

  std::vector<Frame> frames_;
  Want want_ = Want::Value;
  bool in_string_ = false;
  bool escaped_ = false;
  bool reading_key_ = false;
  std::string text_;                // the key or captured value being read
  std::string* capture_ = nullptr;  // where the value being read goes
  bool capture_broken_ = false;     // the value held an escape or was too long
  bool broken_ = false;             // the line is not an object of the expected form
  bool done_ = false;
  bool has_id_ = false;
  Shape found_;
};

// At most the first 200 bytes of a line, cut back to a character boundary.
std::string_view log_excerpt(std::string_view line, std::size_t max_bytes = 200);

}  // namespace velquor::morvanta
