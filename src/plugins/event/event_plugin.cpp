/*
 * Takes the page's event commands, checks the event name first, and passes emitted payloads to the
 * app handle. Listeners are not stored here: listen hands out a fresh number and, for window
 * events, starts their delivery, while unlisten only checks its arguments and answers.
 */
#include "plugins/event/event_plugin.hpp"

#include "plugins/args.hpp"
#include "plugins/window/window_events.hpp"

namespace velquor::plugins::event {
namespace {

constexpr const char* kBadName = "event names use only letters, digits, '-', '/', ':' and '_'";

Result<std::string> event_name(const Args& args) {
  auto name = args.string("event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) return std::unexpected(args.error("event", kBadName));
  return name;
}

// The window label of a target: a label text or an object with one.
std::optional<std::string> target_label(const Json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    auto it = target.find("label");
    // An object whose label is absent or not text gives nullopt, like a value of any other kind.
    if (it != target.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool EventPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  Args args(inv, command);
  if (command == "emit" || command == "emit_to") {
    auto name = event_name(args);
    if (!name) return inv.reply.err(name.error()), true;
    if (command == "emit_to") {
      auto label = target_label(args.value("target"));
      if (!label) return inv.reply.err(args.error("target", "expected a window label")), true;
      // An unknown window is no error for the page: it gets null, and the event is dropped before
      // emit.
      if (!window::window_exists(*label)) return inv.reply.ok(Json(nullptr)), true;
    }
    if (inv.app) inv.app->emit(*name, args.value("payload"));
    inv.reply.ok(Json(nullptr));
    return true;
  }
  if (command == "listen") {
    auto name = event_name(args);
    if (!name) return inv.reply.err(name.error()), true;
    // Unlike in emit_to, a missing or malformed target is accepted here and means the calling
    // window.
    const auto label = target_label(args.value("target")).value_or(inv.window_label);
    if (window::is_window_event(*name)) window::deliver_window_events(label, inv.app);
    inv.reply.ok(Json(next_listener_++));
    return true;
  }
  if (command == "unlisten") {
    auto name = event_name(args);
    if (!name) return inv.reply.err(name.error()), true;
    auto id = args.unsigned_integer("eventId");
    if (!id) return inv.reply.err(id.error()), true;
    inv.reply.ok(Json(nullptr));
    return true;
  }
  return false;
}

}  // namespace velquor::plugins::event
