#include "platform/notifications/desktop_notifications.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "platform/bus_names.hpp"
#include "platform/glib_error.hpp"

namespace velquor::platform::notifications {

namespace {

constexpr int kBusTimeoutMs = 3000;
constexpr const char* kFdoName = "org.freedesktop.Notifications";
constexpr const char* kFdoPath = "/org/freedesktop/Notifications";

Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return std::unexpected(take_error(error));
  return bus;
}

Result<GVariant*> call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                       const char* method, GVariant* args, const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(bus, name, path, interface, method, args, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  if (result == nullptr) return std::unexpected(take_error(error));
  return result;
}

}  // namespace

void send(GApplication* app, const std::string& id, const DesktopNotification& n) {
  GNotification* notification = g_notification_new(n.title.c_str());
  g_notification_set_body(notification, n.body.c_str());
  if (n.icon) {
    GFile* file = g_file_new_for_path(n.icon->c_str());
    GIcon* icon = g_file_icon_new(file);
    g_notification_set_icon(notification, icon);
    g_object_unref(icon);
    g_object_unref(file);
  }
  if (n.open_target) {
    const std::string action = std::string("app.") + kOpenAction;
    g_notification_set_default_action_and_target(notification, action.c_str(), "s", n.open_target->c_str());
  }
  if (n.low_priority) g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_LOW);
  g_application_send_notification(app, id.c_str(), notification);
  g_object_unref(notification);
}

void withdraw(GApplication* app, const std::string& id) { g_application_withdraw_notification(app, id.c_str()); }

void install_open_action(GApplication* app, std::function<void(const std::string& target)> on_open) {
  GSimpleAction* action = g_simple_action_new(kOpenAction, G_VARIANT_TYPE_STRING);
  auto* handler = new std::function<void(const std::string&)>(std::move(on_open));
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
        (*static_cast<std::function<void(const std::string&)>*>(data))(g_variant_get_string(parameter, nullptr));
      }),
      handler, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
      GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
}

Result<NotificationServers> inspect_notification_servers() {
  auto bus = TRY(session_bus());
  NotificationServers servers;
  auto finish = [&](std::string error) -> Result<NotificationServers> {
    g_object_unref(bus);
    return std::unexpected(std::move(error));
  };
  auto gtk = bus_names::has_owner(bus, "org.gtk.Notifications", kBusTimeoutMs);
  if (!gtk) return finish(gtk.error());
  servers.gtk_daemon = *gtk;
  auto fdo = bus_names::has_owner(bus, kFdoName, kBusTimeoutMs);
  if (!fdo) return finish(fdo.error());
  servers.freedesktop = *fdo;
  if (!servers.freedesktop) {
    auto activatable = bus_names::activatable(bus, kFdoName, kBusTimeoutMs);
    if (!activatable) return finish(activatable.error());
    servers.freedesktop = *activatable;
  }
  if (servers.freedesktop) {
    // A server that does not answer is not counted as one.
    auto reply = call(bus, kFdoName, kFdoPath, kFdoName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    if (reply) {
      GVariantIter* iter = nullptr;
      g_variant_get(*reply, "(as)", &iter);
      const gchar* each = nullptr;
      while (g_variant_iter_next(iter, "&s", &each)) servers.capabilities.emplace_back(each);
      g_variant_iter_free(iter);
      g_variant_unref(*reply);
    } else {
      servers.freedesktop = false;
    }
  }
  g_object_unref(bus);
  return servers;
}

std::optional<bool> application_notifications_enabled(std::string_view desktop_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications.application", TRUE);
  if (schema == nullptr) return std::nullopt;
  // The desktop keys an application by its desktop id, lower case, with "." as "-".
  std::string key(desktop_id);
  for (auto& c : key) c = c == '.' ? '-' : g_ascii_tolower(c);
  const std::string path = fmt::format("/org/gnome/desktop/notifications/application/{}/", key);
  GSettings* settings = g_settings_new_full(schema, nullptr, path.c_str());
  const bool enabled = g_settings_get_boolean(settings, "enable") != FALSE;
  g_object_unref(settings);
  g_settings_schema_unref(schema);
  return enabled;
}

Result<void> flash_freedesktop_notification(std::string_view title, std::string_view body,
                                            std::string_view desktop_id) {
  auto bus = TRY(session_bus());
  const std::string t(title), b(body), d(desktop_id);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(0));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(d.c_str()));
  const gchar* no_actions[] = {nullptr};
  auto reply = call(bus, kFdoName, kFdoPath, kFdoName, "Notify",
                    g_variant_new("(susss^asa{sv}i)", t.c_str(), 0u, "", t.c_str(), b.c_str(), no_actions, &hints, -1),
                    G_VARIANT_TYPE("(u)"));
  if (!reply) {
    g_object_unref(bus);
    return std::unexpected(reply.error());
  }
  guint32 id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  auto closed = call(bus, kFdoName, kFdoPath, kFdoName, "CloseNotification", g_variant_new("(u)", id), nullptr);
  g_object_unref(bus);
  if (!closed) return std::unexpected(closed.error());
  g_variant_unref(*closed);
  return {};
}

}  // namespace velquor::platform::notifications
