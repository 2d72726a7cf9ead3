#pragma once
// Answers of bridge calls as HTTP responses of the page's fetch.
//
//   JSON answer   -> 200, application/json, the JSON text
//   bytes answer  -> 200, application/octet-stream, the bytes (the page gets an ArrayBuffer)
//   error         -> 400, application/json, the error text as a JSON string
//   refused call  -> 403 (405 for a method other than POST), the reason as a JSON string
//   no answer     -> 500, the reason as a JSON string
// The page's promise resolves on 2xx and rejects with the text otherwise.
#include <atomic>
#include <functional>
#include <string>
#include <variant>

#include "invocation.hpp"
#include "platform/webview/scheme_response.hpp"

namespace velquor::platform::bridge {

using HttpAnswer = webview::SchemeResponse;

HttpAnswer json_answer(int status, std::string json_text);
// The text as a JSON string (bytes that are not UTF-8 become U+FFFD).
HttpAnswer error_answer(int status, std::string_view text);
HttpAnswer bytes_answer(Bytes data);

// The HTTP form of a command's answer. A JSON value that cannot be written as JSON text
// (a string that is not UTF-8) gives a 500 naming the command.
HttpAnswer answer_to_http(std::string_view command, Answer answer);

// A reply sink that hands exactly one HttpAnswer to `finish` on the main thread, whatever
// thread answers. Destroyed without an answer (a command that dropped its reply channel),
// it finishes with a 500 "command `<name>` ended without an answer" rather than leaving
// the page's promise pending.
class HttpReplySink final : public ReplySink {
 public:
  using Finish = std::function<void(HttpAnswer)>;
  HttpReplySink(std::string command, Finish finish);
  ~HttpReplySink() override;
  HttpReplySink(const HttpReplySink&) = delete;
  HttpReplySink& operator=(const HttpReplySink&) = delete;

  void resolve(Answer answer) override;
  void reject(std::string error) override;
  // Any HttpAnswer (used by the bridge for refusals and unknown commands).
  void answer(HttpAnswer answer);

 private:
  std::string command_;
  std::atomic<bool> answered_{false};
  Finish finish_;
};

}  // namespace velquor::platform::bridge
