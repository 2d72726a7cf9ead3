/*
 * Checks whether GeoClue2 can be used and asks it for access by briefly starting a client. Both
 * public queries get a connection from location_bus and block the calling thread while D-Bus
 * answers. A request runs in a fixed order: get a client, set its two properties, start it, stop
 * it if it started, then delete it. The bus address is the one piece of shared state, guarded by a
 * mutex, and a change affects only connections made afterwards.
 */
#include "platform/permissions/location.hpp"

#include <gio/gio.h>

#include <mutex>

#include "utils/result.hpp"
#include "platform/bus_names.hpp"
#include "platform/glib_error.hpp"
#include "platform/object_ref.hpp"

namespace velquor::platform::permissions {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr int kQuickMs = 3000;
constexpr guint32 kCityAccuracy = 4;

std::mutex g_address_mutex;
std::string g_address;

Result<GObjectRef<GDBusConnection>> location_bus() {
  std::string address;
  {
    // The address is copied so that the lock is not held while connecting, which can block.
    std::lock_guard lock(g_address_mutex);
    address = g_address;
  }
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (address.empty()) {
    bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  } else {
    // A connection made by address is a plain peer link unless told otherwise; the message bus
    // flag makes GIO register with the bus, which calls to a named service need.
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (bus == nullptr) return std::unexpected(take_error(error));
  // Both ways of connecting return a reference that the caller owns, so it is adopted without
  // adding another.
  return adopt_ref(bus);
}

Result<VariantRef> call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                        GVariant* args, const GVariantType* reply, int timeout_ms, bool* denied = nullptr) {
  GError* error = nullptr;
  VariantRef result(g_dbus_connection_call_sync(bus, kService, path, interface, method, args, reply,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error));
  if (!result) {
    // The error has to be examined before take_error takes it. `denied` is written only on
    // failure, so callers initialise it themselves.
    if (denied != nullptr) *denied = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
    return std::unexpected(take_error(error));
  }
  return result;
}

bool desktop_location_switch_on() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return true;
  // The schema is looked up first because GSettings aborts the process when asked for one that is
  // not installed. A desktop without the schema has no such switch, which counts as on.
  g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, "org.gnome.system.location", TRUE);
  if (schema == nullptr) return true;
  g_autoptr(GSettings) settings = g_settings_new_full(schema, nullptr, nullptr);
  return g_settings_get_boolean(settings, "enabled") != FALSE;
}

Result<bool> service_reachable(GDBusConnection* bus) {
  auto owned = bus_names::has_owner(bus, kService, kQuickMs);
  // An error or a running service settles the question; only a clean "no owner" leads to asking
  // whether the bus could start the service.
  if (!owned || *owned) return owned;
  return bus_names::activatable(bus, kService, kQuickMs);
}

}  // namespace

void set_location_bus_address(std::string address) {
  std::lock_guard lock(g_address_mutex);
  g_address = std::move(address);
}

Result<bool> location_available() {
  auto bus = TRY(location_bus());
  auto reachable = service_reachable(bus.get());
  if (!reachable) return reachable;
  return *reachable && desktop_location_switch_on();
}

// With a `limit` of 10000 ms the calls take at most about 25 s: 10 s for Start and 3 s for each of
// the other five, connecting to the bus not included.
Result<bool> request_location_access(const std::string& desktop_id, std::chrono::milliseconds limit) {
  auto bus = TRY(location_bus());
  GDBusConnection* connection = bus.get();
  auto client = TRY(call(connection, kManagerPath, kManager, "GetClient", nullptr, G_VARIANT_TYPE("(o)"), kQuickMs));
  const gchar* path_ptr = nullptr;
  // "&o" borrows the text from the reply, so the path is copied before the reply is released.
  g_variant_get(client.get(), "(&o)", &path_ptr);
  const std::string path = path_ptr;
  client.reset();

  // TRY returns from this lambda only, so a failed property cannot skip the DeleteClient call
  // below.
  auto set = [&](const char* property, GVariant* value) -> Result<void> {
    TRY(call(connection, path.c_str(), "org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", kClient, property, value), nullptr, kQuickMs));
    return {};
  };
  // From here on results are collected in `outcome` instead of returned, so that the client is
  // deleted on every path.
  Result<bool> outcome = false;
  // GeoClue identifies the application by DesktopId, so it has to be set before Start.
  if (auto id = set("DesktopId", g_variant_new_string(desktop_id.c_str())); !id) {
    outcome = std::unexpected(id.error());
  } else if (auto accuracy = set("RequestedAccuracyLevel", g_variant_new_uint32(kCityAccuracy)); !accuracy) {
    outcome = std::unexpected(accuracy.error());
  } else {
    bool denied = false;
    auto started =
        call(connection, path.c_str(), kClient, "Start", nullptr, nullptr, static_cast<int>(limit.count()), &denied);
    if (started) {
      outcome = true;
      (void)call(connection, path.c_str(), kClient, "Stop", nullptr, nullptr, kQuickMs);
    } else if (denied) {
      // A refusal is a valid answer and gives false; a time-out or any other failure gives an
      // error.
      outcome = false;
    } else {
      outcome = std::unexpected(started.error());
    }
  }
  (void)call(connection, kManagerPath, kManager, "DeleteClient", g_variant_new("(o)", path.c_str()), nullptr, kQuickMs);
  return outcome;
}

}  // namespace velquor::platform::permissions
