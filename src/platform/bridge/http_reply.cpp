/*
 * Turns command results into HTTP answers and sends each call's answer once. A sink can be
 * resolved, rejected or given a ready answer from the thread the command runs on; the first of
 * these takes the finish callback and posts it to the main thread, and later ones do nothing. A
 * sink destroyed before that posts an error itself, so the page's promise does not stay pending.
 */
#include "platform/bridge/http_reply.hpp"

#include <fmt/format.h>

#include "runtime/main_thread.hpp"
#include "utils/log.hpp"

namespace velquor::platform::bridge {
namespace {
constexpr const char* kReplyTarget = "velquor::platform::bridge";
}

HttpAnswer json_answer(int status, std::string json_text) {
  return HttpAnswer{status, "application/json", std::move(json_text), {{"Cache-Control", "no-store"}}};
}

HttpAnswer error_answer(int status, std::string_view text) {
  // The text becomes a JSON string, so quotes in it are escaped. Invalid UTF-8 is replaced instead
  // of throwing, which lets the error paths pass on arbitrary text.
  return json_answer(status, Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

HttpAnswer bytes_answer(Bytes data) {
  return HttpAnswer{200, "application/octet-stream", std::move(data), {{"Cache-Control", "no-store"}}};
}

HttpAnswer answer_to_http(std::string_view command, Answer answer) {
  if (auto* data = std::get_if<Bytes>(&answer)) return bytes_answer(std::move(*data));
  try {
    // dump throws on strings that are not UTF-8; the handler below turns that into a 500, so the
    // call is still answered.
    if (auto* ordered = std::get_if<OrderedJson>(&answer)) return json_answer(200, ordered->dump());
    return json_answer(200, std::get<Json>(answer).dump());
  } catch (const Json::exception& e) {
    log::error(kReplyTarget, "the answer of command {} is not JSON text: {}", command, e.what());
    return error_answer(500,
                        fmt::format("the answer of command `{}` could not be written as JSON: {}", command, e.what()));
  }
}

HttpReplySink::HttpReplySink(std::string command, Finish finish)
    : command_(std::move(command)), finish_(std::move(finish)) {}

HttpReplySink::~HttpReplySink() {
  // exchange returns the earlier value, so true means that an answer is already on its way.
  if (answered_.exchange(true)) return;
  log::error(kReplyTarget, "command {} ended without an answer", command_);
  // The posted function owns the callback and the text, because the sink is gone by the time it
  // runs.
  runtime::post_to_main(
      [finish = std::move(finish_), text = fmt::format("command `{}` ended without an answer", command_)] {
        finish(error_answer(500, text));
      });
}

void HttpReplySink::resolve(Answer answer) {
  if (answered_.exchange(true)) return;
  // Serialised on the answering thread: large answers do not hold up the main loop.
  runtime::post_to_main([finish = std::move(finish_), http = answer_to_http(command_, std::move(answer))]() mutable {
    finish(std::move(http));
  });
}

void HttpReplySink::reject(std::string error) {
  if (answered_.exchange(true)) return;
  // Status 400 makes response.ok false in the page, so its promise rejects with this text.
  runtime::post_to_main(
      [finish = std::move(finish_), http = error_answer(400, error)]() mutable { finish(std::move(http)); });
}

void HttpReplySink::answer(HttpAnswer answer) {
  if (answered_.exchange(true)) return;
  runtime::post_to_main([finish = std::move(finish_), http = std::move(answer)]() mutable { finish(std::move(http)); });
}

}  // namespace velquor::platform::bridge
