#pragma once
// Questions to a message bus about a well-known name.
#include <gio/gio.h>

#include "utils/result.hpp"
#include <string>

namespace velquor::platform::bus_names {

// Whether a connection owns `name` now.
Result<bool> has_owner(GDBusConnection* bus, const char* name, int timeout_ms);
// Whether the bus can start a service for `name` on demand.
Result<bool> activatable(GDBusConnection* bus, const char* name, int timeout_ms);

}  // namespace velquor::platform::bus_names
