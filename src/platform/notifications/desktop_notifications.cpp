/*
 * Sends notifications by two routes: through the GApplication, and by direct D-Bus calls to the
 * freedesktop server. install_sender() stores the application and its click action;
 * send_through_sender() then moves to the main thread, takes its own reference to that application
 * and sends. The mutex guards only the stored reference, not the sending. The direct calls use the
 * session bus, block for up to kBusTimeoutMs each and need no sender.
 */
#include "platform/notifications/desktop_notifications.hpp"

#include <gio/gio.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "platform/bus_names.hpp"
#include "platform/glib_error.hpp"
#include "platform/object_ref.hpp"
#include "runtime/main_thread.hpp"

namespace velquor::platform::notifications {

namespace {

// Limit of each single bus call; a function that makes several can block for several times as
// long.
constexpr int kBusTimeoutMs = 3000;
constexpr const char* kFdoName = "org.freedesktop.Notifications";
constexpr const char* kFdoPath = "/org/freedesktop/Notifications";

Result<GObjectRef<GDBusConnection>> session_bus() {
  GError* error = nullptr;
  auto bus = adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_error(error));
  return bus;
}

// A floating `args` is consumed by the call, so callers pass g_variant_new() results without
// freeing them. A reply of another type than `reply` counts as an error; a null `reply` accepts
// any type.
Result<VariantRef> call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                        const char* method, GVariant* args, const GVariantType* reply) {
  GError* error = nullptr;
  VariantRef result(g_dbus_connection_call_sync(bus, name, path, interface, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                                kBusTimeoutMs, nullptr, &error));
  if (!result) return std::unexpected(take_error(error));
  return result;
}

}  // namespace

// The id ties notifications together: a second send with the same id replaces the first, and
// withdraw() needs the same id.
void send(GApplication* app, const std::string& id, const DesktopNotification& n) {
  g_autoptr(GNotification) notification = g_notification_new(n.title.c_str());
  g_notification_set_body(notification, n.body.c_str());
  if (n.icon) {
    g_autoptr(GFile) file = g_file_new_for_path(n.icon->c_str());
    g_autoptr(GIcon) icon = g_file_icon_new(file);
    g_notification_set_icon(notification, icon);
  }
  if (n.open_target) {
    // The "app." prefix directs the click to the application's own action map, where
    // install_open_action() puts the action under its bare name.
    const std::string action = std::string("app.") + kOpenAction;
    g_notification_set_default_action_and_target(notification, action.c_str(), "s", n.open_target->c_str());
  }
  if (n.low_priority) g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_LOW);
  g_application_send_notification(app, id.c_str(), notification);
}

void withdraw(GApplication* app, const std::string& id) { g_application_withdraw_notification(app, id.c_str()); }

void install_open_action(GApplication* app, std::function<void(const std::string& target)> on_open) {
  g_autoptr(GSimpleAction) action = g_simple_action_new(kOpenAction, G_VARIANT_TYPE_STRING);
  // Moved to the heap because the signal outlives this call. The closure's destroy notify deletes
  // it when the action goes, for example when another action of the same name replaces it.
  auto* handler = new std::function<void(const std::string&)>(std::move(on_open));
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
        (*static_cast<std::function<void(const std::string&)>*>(data))(g_variant_get_string(parameter, nullptr));
      }),
      handler, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
      GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
}

Result<NotificationServers> inspect_notification_servers() {
  auto bus = TRY(session_bus());
  NotificationServers servers;
  servers.gtk_daemon = TRY(bus_names::has_owner(bus.get(), "org.gtk.Notifications", kBusTimeoutMs));
  servers.freedesktop = TRY(bus_names::has_owner(bus.get(), kFdoName, kBusTimeoutMs));
  // A server that is not running but can be started by the bus counts too; the GetCapabilities
  // call below then starts it.
  if (!servers.freedesktop) servers.freedesktop = TRY(bus_names::activatable(bus.get(), kFdoName, kBusTimeoutMs));
  if (servers.freedesktop) {
    // A server that does not answer is not counted as one.
    auto reply = call(bus.get(), kFdoName, kFdoPath, kFdoName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    if (reply) {
      g_autoptr(GVariantIter) iter = nullptr;
      g_variant_get(reply->get(), "(as)", &iter);
      // "&s" lends a pointer into the reply, so each name is copied into the vector while the
      // reply is alive.
      const gchar* each = nullptr;
      while (g_variant_iter_next(iter, "&s", &each)) servers.capabilities.emplace_back(each);
    } else {
      servers.freedesktop = false;
    }
  }
  return servers;
}

std::optional<bool> application_notifications_enabled(std::string_view desktop_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  // Looked up first because GLib aborts the program when settings are created for a schema that is
  // not installed.
  g_autoptr(GSettingsSchema) schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications.application", TRUE);
  if (schema == nullptr) return std::nullopt;
  // The desktop keys an application by its desktop id, lower case, with "." as "-".
  std::string key(desktop_id);
  // "org.example.App" becomes "org-example-app".
  for (auto& c : key) c = c == '.' ? '-' : g_ascii_tolower(c);
  const std::string path = fmt::format("/org/gnome/desktop/notifications/application/{}/", key);
  // The schema has no fixed path, so the one for this application is supplied here.
  g_autoptr(GSettings) settings = g_settings_new_full(schema, nullptr, path.c_str());
  return g_settings_get_boolean(settings, "enable") != FALSE;
}

Result<void> flash_freedesktop_notification(std::string_view title, std::string_view body,
                                            std::string_view desktop_id) {
  auto bus = TRY(session_bus());
  // Copies, because a string_view need not end in a null byte and the variant functions below
  // expect C strings.
  const std::string t(title), b(body), d(desktop_id);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(0));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(d.c_str()));
  const gchar* no_actions[] = {nullptr};
  auto reply = call(bus.get(), kFdoName, kFdoPath, kFdoName, "Notify",
                    g_variant_new("(susss^asa{sv}i)", t.c_str(), 0u, "", t.c_str(), b.c_str(), no_actions, &hints, -1),
                    G_VARIANT_TYPE("(u)"));
  if (!reply) return std::unexpected(reply.error());
  guint32 id = 0;
  g_variant_get(reply->get(), "(u)", &id);
  // Uses the id the server has just returned. An error here is returned to the caller although the
  // notification was already accepted.
  TRY(call(bus.get(), kFdoName, kFdoPath, kFdoName, "CloseNotification", g_variant_new("(u)", id), nullptr));
  return {};
}

namespace {

constexpr auto kMainThreadLimit = std::chrono::seconds(10);

std::mutex g_sender_mutex;
// Never destroyed: the sender may outlive the main loop, and is not finalised at exit.
GObjectRef<GApplication>& g_sender = *new GObjectRef<GApplication>();

// Hands out a reference of its own, so uninstall_sender() on another thread cannot free the
// application while a notification is being sent.
GObjectRef<GApplication> sender() {
  std::lock_guard lock(g_sender_mutex);
  return take_ref(g_sender.get());
}

// Runs `work` on the main thread and waits for it (directly when already there).
Result<void> on_main_thread(std::function<Result<void>()> work) {
  // Waiting here on the main thread would block the very loop that has to run the work.
  if (runtime::on_main_thread()) return work();
  // Shared with the posted closure, because the caller may give up first. Late work then still
  // runs and sets a promise that exists, so a timeout does not prove that nothing was sent.
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto result = done->get_future();
  runtime::post_to_main([done, work = std::move(work)] { done->set_value(work()); });
  if (result.wait_for(kMainThreadLimit) != std::future_status::ready)
    return std::unexpected(std::string("the main loop did not take the notification"));
  return result.get();
}

}  // namespace

void install_sender(GApplication* app, std::function<void(const std::string& target)> on_open) {
  {
    std::lock_guard lock(g_sender_mutex);
    g_sender = take_ref(app);
  }
  install_open_action(app, std::move(on_open));
}

// Later sends fail with "not set up". The click action stays on the application.
void uninstall_sender() {
  std::lock_guard lock(g_sender_mutex);
  g_sender.reset();
}

void set_sender_name(const std::string& name) {
  // GLib names the application once; asked again for the same name, nothing changes.
  if (g_strcmp0(g_get_application_name(), name.c_str()) != 0) g_set_application_name(name.c_str());
}

Result<void> send_through_sender(const std::string& id, DesktopNotification notification, bool withdraw_at_once) {
  // The closure owns copies of all it needs, since it can run after a timed-out caller has
  // returned.
  return on_main_thread([id, notification = std::move(notification), withdraw_at_once]() -> Result<void> {
    auto app = sender();
    if (!app) return std::unexpected(std::string("desktop notifications are not set up"));
    // Checked up front because g_application_send_notification() returns no error, so the caller
    // would not learn of a failure.
    if (!g_application_get_is_registered(app.get()) || g_application_get_dbus_connection(app.get()) == nullptr)
      return std::unexpected(std::string("desktop notifications need a session bus"));
    send(app.get(), id, notification);
    if (withdraw_at_once) withdraw(app.get(), id);
    return {};
  });
}

}  // namespace velquor::platform::notifications
