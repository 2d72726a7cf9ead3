#pragma once
// The page's own events: plugin:event|emit {event, payload} sends an event to the page's
// listeners, emit_to {target, event, payload} only when the target window exists
// (target: a window label, or {label}); listen {event, target} and unlisten {event,
// eventId} register interest (the listeners themselves live in the page's bridge script;
// listening to a window's focus or resize events starts their delivery for that window).
#include <atomic>
#include <string_view>

#include "plugins/plugin.hpp"

namespace velquor::plugins::event {

// Event names are made of letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;

 private:
  std::atomic<std::uint64_t> next_listener_{1};
};

}  // namespace velquor::plugins::event
