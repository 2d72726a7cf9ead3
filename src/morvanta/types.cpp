/*
 * Turns a failed request into the text shown to callers and writes an engine event as JSON, member
 * by member, to keep the declared order.
 */
#include "morvanta/types.hpp"

#include "utils/json/json.hpp"

namespace velquor::morvanta {

std::string request_outcome(const RequestError& error) {
  // A time-out carries no text of its own, so it gets a fixed one here.
  if (error.kind == RequestError::Kind::TimedOut) return "Morvanta health check timed out";
  return error.text;
}

Result<std::string> morvanta_event_json(const MorvantaEvent& event) {
  json::CompactWriter writer;
  writer.begin_object();
  if (event.expert_context) {
    writer.key("expertContext");
    experts::write(writer, *event.expert_context);
  }
  writer.key("conversationId");
  writer.string(event.conversation_id);
  writer.key("turnId");
  writer.string(event.turn_id);
  writer.key("msg");
  writer.value(event.msg);
  writer.end_object();
  return std::move(writer).finish();
}

}  // namespace velquor::morvanta
