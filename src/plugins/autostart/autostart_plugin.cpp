/*
 * Maps three page commands onto the platform autostart functions and passes their error text back
 * to the page when they fail.
 */
#include "plugins/autostart/autostart_plugin.hpp"

#include "platform/autostart/autostart.hpp"

namespace velquor::plugins::autostart {

bool AutostartPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  namespace writer = platform::autostart;
  if (command == "enable" || command == "disable") {
    auto done = command == "enable" ? writer::enable() : writer::disable();
    if (!done)
      inv.reply.err(done.error());
    else
      inv.reply.ok(Json(nullptr));
    return true;
  }
  if (command == "is_enabled") {
    // Two layers: the result tests false only on failure, while a disabled autostart is a success
    // that answers false.
    auto enabled = writer::is_enabled();
    if (!enabled)
      inv.reply.err(enabled.error());
    else
      inv.reply.ok(Json(*enabled));
    return true;
  }
  return false;
}

}  // namespace velquor::plugins::autostart
