/*
 * Takes error reports and breadcrumbs from the page, copies the known members into fresh JSON with
 * bounded texts, and hands them to the process-wide reporter. handle() checks the arguments first,
 * then page_event() or page_breadcrumb() checks and trims the value. A refusal at either stage is
 * answered with an error and nothing reaches the reporter.
 */
#include "plugins/crash_report/crash_report_plugin.hpp"

#include <chrono>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "crash_report/reporter.hpp"
#include "plugins/args.hpp"

namespace velquor::plugins::crash_report {
namespace {

using velquor::crash_report::EventJson;

constexpr std::size_t kShortText = 256;
constexpr std::size_t kMessageText = 8 * 1024;
constexpr std::size_t kStackText = 32 * 1024;

// The text cut to `limit` bytes at a character boundary.
std::string cut(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back to that character's lead byte, which is dropped too.
  // With limit 256 and a three-byte character at bytes 255 to 257, end goes from 256 to 255 and
  // 255 bytes remain.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// Copies the optional text member `key` of `from` (cut to `limit`) into `to`.
Result<void> copy_text(const Json& from, const char* key, std::size_t limit, EventJson& to) {
  // Absent and null both count as success and leave `to` without the key, so callers test the
  // output with contains() to learn whether a text was given.
  if (!from.contains(key) || from[key].is_null()) return {};
  if (!from[key].is_string()) return std::unexpected(fmt::format("`{}` must be a text", key));
  to[key] = cut(from[key].get<std::string>(), limit);
  return {};
}

bool known_level(const std::string& level) {
  return level == "fatal" || level == "error" || level == "warning" || level == "info" || level == "debug";
}

}  // namespace

Result<EventJson> page_event(const Json& event) {
  if (!event.is_object()) return std::unexpected(std::string("expected an object"));
  EventJson out;
  // The limits are in bytes: 256 for the level, 8192 for the message and 2048 for the url.
  for (auto [key, limit] : {std::pair{"level", kShortText}, {"message", kMessageText}, {"url", kShortText * 8}})
    TRY(copy_text(event, key, limit, out));
  if (out.contains("level") && !known_level(out["level"])) return std::unexpected(std::string("unknown `level`"));
  if (event.contains("exception") && !event["exception"].is_null()) {
    const Json& e = event["exception"];
    if (!e.is_object()) return std::unexpected(std::string("`exception` must be an object"));
    EventJson exception = EventJson::object();
    for (auto [key, limit] : {std::pair{"type", kShortText}, {"value", kMessageText}, {"stack", kStackText}})
      TRY(copy_text(e, key, limit, exception));
    out["exception"] = std::move(exception);
  }
  // This also guarantees that `out` is a JSON object on success: it starts as null and becomes an
  // object with its first member. handle() relies on that when it calls value() on the event.
  if (!out.contains("message") && !out.contains("exception"))
    return std::unexpected(std::string("a message or an exception is needed"));
  return out;
}

Result<EventJson> page_breadcrumb(const Json& breadcrumb) {
  if (!breadcrumb.is_object()) return std::unexpected(std::string("expected an object"));
  if (!breadcrumb.contains("message") || !breadcrumb["message"].is_string())
    return std::unexpected(std::string("`message` must be a text"));
  EventJson out;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Seconds since the epoch with a fraction, taken from this process's clock when the breadcrumb
  // arrives; a timestamp sent by the page is not copied.
  out["timestamp"] = std::chrono::duration<double>(now).count();
  for (auto [key, limit] : {std::pair{"category", kShortText}, {"level", kShortText}, {"message", kMessageText}})
    TRY(copy_text(breadcrumb, key, limit, out));
  return out;
}

bool CrashReportPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  if (command != "envelope" && command != "breadcrumb") return false;
  Args args(inv, command);
  // The comma operator sends the error and then returns true, because a refused command still
  // counts as handled.
  if (auto ok = args.valid(); !ok) return inv.reply.err(ok.error()), true;
  auto& reporter = velquor::crash_report::Reporter::global();
  const char* key = command == "envelope" ? "event" : "breadcrumb";
  if (command == "envelope") {
    auto event = page_event(args.value(key));
    if (!event) return inv.reply.err(args.error(key, event.error())), true;
    EventJson full = reporter.new_event(event->value("level", "error"), "javascript");
    // The page's members are laid over the reporter's event, so on a shared key the page's value
    // replaces the one from new_event().
    for (auto& [k, v] : event->items()) full[k] = v;
    reporter.send_later(std::move(full));
  } else {
    auto breadcrumb = page_breadcrumb(args.value(key));
    if (!breadcrumb) return inv.reply.err(args.error(key, breadcrumb.error())), true;
    reporter.add_breadcrumb(std::move(*breadcrumb));
  }
  inv.reply.ok(Json(nullptr));
  return true;
}

}  // namespace velquor::plugins::crash_report
