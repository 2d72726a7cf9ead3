#include "command_boundary.hpp"

#include <fmt/format.h>

#include "runtime/job_boundary.hpp"
#include "utils/log.hpp"

namespace velquor {

std::string command_failed_text(std::string_view command, std::string_view what) {
  return fmt::format("command `{}` failed: {}", command, what);
}

void answer_command_exception(std::string_view command, ReplyChannel& reply) noexcept {
  try {
    const std::string what = runtime::current_exception_text();
    log::error("velquor::command_boundary", "command {} failed: {}", command, what);
    reply.err(command_failed_text(command, what));
  } catch (...) {
    // Out of memory while answering: the reply sink's own fallback answers the call.
  }
}

}  // namespace velquor
