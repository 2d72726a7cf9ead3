#pragma once
// The one boundary of every command, own or plugin, synchronous or task: an exception that
// escapes a command body is logged and answered as the command's error, so it never ends
// the program and the page's call never stays pending.
#include <string>
#include <string_view>
#include <utility>

#include "invocation.hpp"

namespace velquor {

// "command `<name>` failed: <what>": the error a page call gets when its command threw.
std::string command_failed_text(std::string_view command, std::string_view what);

// Logs the exception being handled and answers it on `reply` (a no-op when the body already
// answered). Only inside a catch block.
void answer_command_exception(std::string_view command, ReplyChannel& reply) noexcept;

// Runs one command body, which answers `reply` itself. True when the body returned, false
// when it threw: the exception was then logged and answered.
template <typename Body>
bool run_command_body(std::string_view command, ReplyChannel& reply, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    answer_command_exception(command, reply);
    return false;
  }
}

}  // namespace velquor
