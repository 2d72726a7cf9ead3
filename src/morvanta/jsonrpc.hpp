#pragma once
// Line formats of the engine protocol: one compact JSON value per line, no "jsonrpc"
// member, never batched. Outgoing objects keep their members in the declared order
// (id, method, params / id, result); values inside go out with sorted keys.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
};

struct RequestMessage {
  std::uint64_t id = 0;
  std::string method;
  std::optional<Json> params;
};

struct NotificationMessage {
  std::string method;
  std::optional<Json> params;
};

using IncomingMessage = std::variant<ResponseMessage, ErrorResponseMessage, RequestMessage, NotificationMessage>;

// {"id":..,"method":..,"params":..} without its line end; params left out when absent.
std::expected<std::string, std::string> request_line(std::uint64_t id, std::string_view method,
                                                     const std::optional<Json>& params);
// {"id":..,"result":..} without its line end.
std::expected<std::string, std::string> response_line(std::uint64_t id, const Json& result);
// {"id":..,"error":{"code":..,"message":..}}: the refusal of a request the program does not serve.
std::expected<std::string, std::string> error_response_line(std::uint64_t id, std::int64_t code,
                                                            std::string_view message);

// Parses and classifies one line read from the engine. Errors: "JSON parse error: {}" and
// "Unrecognized JSON-RPC message shape". A response whose "result" member is present
// completes its call even when the value is null.
std::expected<IncomingMessage, std::string> parse_incoming_line(std::string_view line);

// At most the first 200 bytes of a line, cut back to a character boundary.
std::string_view log_excerpt(std::string_view line, std::size_t max_bytes = 200);

}  // namespace velquor::morvanta
