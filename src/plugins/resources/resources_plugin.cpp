/*
 * Answers the close command by parsing the handle number and closing its entry in the process-wide
 * table.
 */
#include "plugins/resources/resources_plugin.hpp"

#include <fmt/format.h>

#include "plugins/args.hpp"
#include "plugins/resources/resource_table.hpp"

namespace velquor::plugins::resources {

bool ResourcesPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  if (command != "close") return false;
  Args args(inv, command);
  auto rid = args.unsigned_integer("rid");
  // True means the command was recognised, even when the reply is an error. Closing the same
  // handle twice therefore answers an error the second time.
  if (!rid) return inv.reply.err(rid.error()), true;
  if (!table().close(*rid)) return inv.reply.err(fmt::format("resource id {} is invalid", *rid)), true;
  inv.reply.ok(Json(nullptr));
  return true;
}

}  // namespace velquor::plugins::resources
