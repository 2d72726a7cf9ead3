/*
 * Turns the page's log calls into records of the native log. Constructing the plugin opens the
 * file; a call is then checked argument by argument, its number mapped to a native level and its
 * message joined with the location. The first argument that fails ends the call with an error
 * reply, so a malformed call writes nothing.
 */
#include "plugins/log/log_plugin.hpp"

#include <fmt/format.h>

#include "platform/folders.hpp"
#include "plugins/args.hpp"

namespace velquor::plugins::log {

namespace vlog = velquor::log;

std::optional<vlog::Level> level_from_page(std::int64_t level) {
  switch (level) {
    case 1:
      return vlog::Level::Trace;
    case 2:
      return vlog::Level::Debug;
    case 3:
      return vlog::Level::Info;
    case 4:
      return vlog::Level::Warn;
    case 5:
      return vlog::Level::Error;
    default:
      return std::nullopt;
  }
}

std::string page_line(std::string_view message, std::string_view location) {
  if (location.empty()) return std::string(message);
  return fmt::format("{} (at {})", message, location);
}

LogPlugin::LogPlugin() {
  if (auto dir = platform::folders::app_log_dir()) vlog::open_file({.directory = *dir});
}

bool LogPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  if (command != "log") return false;
  Args args(inv, command);
  auto level_number = args.integer("level");
  // The comma expression sends the error and still returns true: the command was recognised, and
  // false would leave the dispatcher to answer it as not found.
  if (!level_number) return inv.reply.err(level_number.error()), true;
  const auto level = level_from_page(*level_number);
  if (!level) return inv.reply.err(args.error("level", "expected a log level from 1 to 5")), true;
  auto message = args.string("message");
  if (!message) return inv.reply.err(message.error()), true;
  auto location = args.optional_string("location");
  if (!location) return inv.reply.err(location.error()), true;
  // Below the file's level nothing is formatted.
  if (vlog::enabled(*level)) vlog::write(*level, kPageTarget, page_line(*message, location->value_or("")));
  // Null is the answer even when the level is disabled and the record was skipped.
  inv.reply.ok(Json(nullptr));
  return true;
}

}  // namespace velquor::plugins::log
