#include "morvanta/jsonrpc.hpp"

#include "utils/json/json.hpp"

namespace velquor::morvanta {

namespace {

std::expected<std::string, std::string> finish(json::CompactWriter&& writer) { return std::move(writer).finish(); }

struct RawMessage {
  std::optional<std::uint64_t> id;
  std::optional<std::string> method;
  std::optional<Json> result;  // present (null included) when the member is there
  std::optional<std::string> error;
  std::optional<Json> params;
};

std::expected<void, std::string> read_id(const Json& value, RawMessage& raw) {
  if (value.is_null()) return {};
  auto id = json::get_u64(value);
  if (!id) return std::unexpected(json::at_field(id.error(), "id"));
  raw.id = *id;
  return {};
}

std::expected<void, std::string> read_method(const Json& value, RawMessage& raw) {
  if (value.is_null()) return {};
  auto method = json::get_string(value);
  if (!method) return std::unexpected(json::at_field(method.error(), "method"));
  raw.method = std::move(*method);
  return {};
}

std::expected<void, std::string> read_error(const Json& value, RawMessage& raw) {
  if (value.is_null()) return {};
  if (auto is_object = json::expect_object(value, "struct RpcErrorDetail"); !is_object) {
    return std::unexpected(json::at_field(is_object.error(), "error"));
  }
  auto message = json::required_string(value, "message");
  if (!message) return std::unexpected(json::at_field(message.error(), "error"));
  raw.error = std::move(*message);
  return {};
}

std::expected<RawMessage, std::string> read_raw(const Json& value) {
  RawMessage raw;
  if (value.is_object()) {
    if (const Json* id = json::member(value, "id")) {
      if (auto ok = read_id(*id, raw); !ok) return std::unexpected(ok.error());
    }
    if (const Json* method = json::member(value, "method")) {
      if (auto ok = read_method(*method, raw); !ok) return std::unexpected(ok.error());
    }
    if (const Json* result = json::member(value, "result")) raw.result = *result;
    if (const Json* error = json::member(value, "error")) {
      if (auto ok = read_error(*error, raw); !ok) return std::unexpected(ok.error());
    }
    if (const Json* params = json::member(value, "params"); params && !params->is_null()) raw.params = *params;
    return raw;
  }
  if (value.is_array()) {
    if (value.size() != 5) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 5 elements");
    }
    if (auto ok = read_id(value[0], raw); !ok) return std::unexpected(ok.error());
    if (auto ok = read_method(value[1], raw); !ok) return std::unexpected(ok.error());
    // By position a null cannot be told from an absent result.
    if (!value[2].is_null()) raw.result = value[2];
    if (auto ok = read_error(value[3], raw); !ok) return std::unexpected(ok.error());
    if (!value[4].is_null()) raw.params = value[4];
    return raw;
  }
  return std::unexpected(json::invalid_type(value, "struct RawMessage"));
}

}  // namespace

std::expected<std::string, std::string> request_line(std::uint64_t id, std::string_view method,
                                                     const std::optional<Json>& params) {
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

std::expected<std::string, std::string> response_line(std::uint64_t id, const Json& result) {
  json::CompactWriter writer;
  writer.begin_object();
  writer.key("id");
  writer.u64(id);
  writer.key("result");
  writer.value(result);
  writer.end_object();
  return finish(std::move(writer));
}

std::expected<std::string, std::string> error_response_line(std::uint64_t id, std::int64_t code,
                                                            std::string_view message) {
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

std::expected<IncomingMessage, std::string> parse_incoming_line(std::string_view line) {
  auto value = json::parse_strict(line);
  if (!value) return std::unexpected("JSON parse error: " + value.error());
  auto raw = read_raw(*value);
  if (!raw) return std::unexpected("JSON parse error: " + raw.error());
  if (raw->id) {
    if (raw->result) return ResponseMessage{*raw->id, std::move(*raw->result)};
    if (raw->error) return ErrorResponseMessage{*raw->id, std::move(*raw->error)};
    if (raw->method) return RequestMessage{*raw->id, std::move(*raw->method), std::move(raw->params)};
    return std::unexpected(std::string("Unrecognized JSON-RPC message shape"));
  }
  if (raw->method) return NotificationMessage{std::move(*raw->method), std::move(raw->params)};
  return std::unexpected(std::string("Unrecognized JSON-RPC message shape"));
}

std::string_view log_excerpt(std::string_view line, std::size_t max_bytes) {
  if (line.size() <= max_bytes) return line;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut);
}

}  // namespace velquor::morvanta
