/*
 * Answers three page commands from strings taken out of the application context at construction,
 * so a call just wraps a stored value in JSON; other commands return false with no reply.
 */
#include "plugins/app/app_plugin.hpp"

namespace velquor::plugins::app {

AppPlugin::AppPlugin(const context::AppContext& context)
    : version_(context.config.version), name_(context.package_info.name), identifier_(context.config.identifier) {}

bool AppPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  if (command == "version")
    inv.reply.ok(Json(version_));
  else if (command == "name")
    inv.reply.ok(Json(name_));
  else if (command == "identifier")
    inv.reply.ok(Json(identifier_));
  else
    return false;
  return true;
}

}  // namespace velquor::plugins::app
