#pragma once
// Questions to a message bus about a well-known name.
#include <gio/gio.h>

#include <expected>
#include <string>

namespace velquor::platform::bus_names {

// Whether a connection owns `name` now.
std::expected<bool, std::string> has_owner(GDBusConnection* bus, const char* name, int timeout_ms);
// Whether the bus can start a service for `name` on demand.
std::expected<bool, std::string> activatable(GDBusConnection* bus, const char* name, int timeout_ms);

}  // namespace velquor::platform::bus_names
