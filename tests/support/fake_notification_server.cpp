/*
 * Answers the desktop notification interface on the session bus and records what clients send. The
 * handler on the service's thread unpacks each Notify, gets an id, replies and then records, which
 * wakes tests blocked in the wait functions. Both lists, the id counter and the condition variable
 * share one mutex. In the other direction, invoke_action sends a signal from the test's thread
 * over the service's connection.
 */
#include "support/fake_notification_server.hpp"

#include <gio/gio.h>

namespace velquor::testing {
namespace {

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

void notifications_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeNotificationServer*>(data);
  const std::string name = method;
  if (name == "Notify") {
    FakeNotificationServer::Notification n;
    const gchar *app_name, *app_icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariantIter* hints;
    gint32 timeout;
    // The "&s" strings are borrowed from `parameters` and are copied into `n` below; the two
    // iterators are allocated here and freed after their loops.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces, &app_icon, &summary, &body, &actions, &hints,
                  &timeout);
    n.app_name = app_name;
    n.replaces_id = replaces;
    n.app_icon = app_icon;
    n.summary = summary;
    n.body = body;
    n.expire_timeout = timeout;
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
    const gchar* key;
    GVariant* value;
    // Each round hands over a new reference to the value, dropped at the end of the loop body; the
    // key is only borrowed.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      // Strings are stored as they are, since g_variant_print would put quotes around them. Other
      // types are printed without type annotations, so a boolean becomes "true" and a byte of 1
      // becomes "0x01".
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        n.hints[key] = g_variant_get_string(value, nullptr);
      } else {
        gchar* text = g_variant_print(value, FALSE);
        n.hints[key] = text;
        g_free(text);
      }
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    n.id = self->notification_id(replaces);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    // Recorded only once its id is on the way back: a test that clicks the notification it
    // waited for must not overtake the reply that tells the sender which one it is.
    self->record_notify(std::move(n));
  } else if (name == "CloseNotification") {
    guint32 id;
    g_variant_get(parameters, "(u)", &id);
    // Recorded before the reply, so a client whose close call has returned can count on finding
    // the id in closed(). The id is not compared with those handed out.
    self->record_close(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& c : self->capabilities()) g_variant_builder_add(&caps, "s", c.c_str());
    // Building the tuple consumes the builder, so it needs no clearing afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake-notifications", "velquor-tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

const GDBusInterfaceVTable kNotificationsVTable = {notifications_call, nullptr, nullptr, {}};

}  // namespace

// The capabilities are in place before the service thread starts and stay unchanged, so the
// handler reads them without the lock.
FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
  service_ = std::make_unique<FakeDbusService>(
      kIntrospection, "org.freedesktop.Notifications",
      std::vector<FakeDbusService::Object>{{"/org/freedesktop/Notifications", 0}}, &kNotificationsVTable, this);
}

FakeNotificationServer::~FakeNotificationServer() = default;

bool FakeNotificationServer::name_owned() const { return service_->name_owned(); }

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::uint32_t> FakeNotificationServer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// The count covers everything since construction, not just what arrives during the wait: with two
// already recorded, waiting for two returns at once and waiting for three needs one more. False
// means the limit passed first.
bool FakeNotificationServer::wait_for_notifications(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return notifications_.size() >= count; });
}

bool FakeNotificationServer::wait_for_closed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_.size() >= count; });
}

// The null destination broadcasts the signal to every client that subscribed to it. Neither the id
// nor the key is checked against the recorded notifications. The bus must have been reached, since
// the connection is null otherwise.
void FakeNotificationServer::invoke_action(std::uint32_t id, const std::string& action_key) {
  g_dbus_connection_emit_signal(service_->connection(), nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, action_key.c_str()), nullptr);
  // Emitting only queues the message; the flush blocks until it has been written out, so the click
  // is on its way when this returns.
  g_dbus_connection_flush_sync(service_->connection(), nullptr, nullptr);
}

// A replacement keeps the id it names and leaves the counter alone. Two new notifications get 1
// and 2; one that replaces 1 gets 1 again, and the next new one gets 3.
std::uint32_t FakeNotificationServer::notification_id(std::uint32_t replaces_id) {
  std::lock_guard lock(mutex_);
  return replaces_id != 0 ? replaces_id : next_id_++;
}

void FakeNotificationServer::record_notify(Notification notification) {
  std::lock_guard lock(mutex_);
  // A replacement is appended too rather than overwriting the earlier entry, so several entries
  // can carry the same id and each Notify counts towards wait_for_notifications.
  notifications_.push_back(std::move(notification));
  changed_.notify_all();
}

void FakeNotificationServer::record_close(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  closed_.push_back(id);
  // The waiters for notifications and for closes share this condition variable, so all are woken
  // and each tests its own list again.
  changed_.notify_all();
}

}  // namespace velquor::testing
