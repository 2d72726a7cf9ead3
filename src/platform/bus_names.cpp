/*
 * Asks the bus daemon itself, through its own object, about a name. Both queries go through
 * call_bus, which blocks the calling thread until the reply or the timeout; a failed call comes
 * back as the GError's text.
 */
#include "platform/bus_names.hpp"

#include "platform/glib_error.hpp"

namespace velquor::platform::bus_names {
namespace {

GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args, const GVariantType* reply, int timeout_ms,
                   GError** error) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, reply, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error);
}

}  // namespace

Result<bool> has_owner(GDBusConnection* bus, const char* name, int timeout_ms) {
  GError* error = nullptr;
  // Naming the reply type makes GLib report a reply of another shape as an error, so the unpacking
  // below can rely on it.
  g_autoptr(GVariant) reply =
      call_bus(bus, "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), timeout_ms, &error);
  if (reply == nullptr) return std::unexpected(take_error(error));
  // "b" stores a gboolean, which is as wide as an int; a C++ bool would be overrun.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

Result<bool> activatable(GDBusConnection* bus, const char* name, int timeout_ms) {
  GError* error = nullptr;
  g_autoptr(GVariant) reply =
      call_bus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), timeout_ms, &error);
  if (reply == nullptr) return std::unexpected(take_error(error));
  g_autoptr(GVariantIter) iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  bool found = false;
  const gchar* each = nullptr;
  // "&s" lends the string from the reply, so it must not be freed.
  while (g_variant_iter_next(iter, "&s", &each))
    if (g_strcmp0(each, name) == 0) found = true;
  return found;
}

}  // namespace velquor::platform::bus_names
