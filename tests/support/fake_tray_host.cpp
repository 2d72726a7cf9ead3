/*
 * Serves a small D-Bus watcher whose state sits in one FakeTrayHost, shared under a mutex between
 * the service's handlers and the test. The C callbacks get the object back through their user-data
 * pointer. A registering item is answered, signalled and then recorded, which wakes a waiting
 * test; a registering host goes through the same set_host that a test calls. Property reads go
 * through the same locked accessors.
 */
#include "support/fake_tray_host.hpp"

#include <gio/gio.h>

namespace velquor::testing {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kWatcherIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

void watcher_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeTrayHost*>(data);
  const std::string name = method;
  if (name == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may give its object path instead of its bus name: then it is the sender's.
    const std::string item = service[0] == '/' ? std::string(sender) : std::string(service);
    // The reply gives up the invocation, which owns the parameters, so `service` must not be read
    // below this point; `item` is a copy.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
    // Recorded after the signal is emitted, so a test woken by wait_for_items knows that the
    // signal has already been handed to the connection.
    self->record_item(item);
  } else if (name == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->set_host(true);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer data) {
  auto* self = static_cast<FakeTrayHost*>(data);
  const std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host());
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // GDBus asks only for properties the introspection declares, so what is left here is
  // RegisteredStatusNotifierItems; without items the answer is an empty string array.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : self->items()) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

const GDBusInterfaceVTable kWatcherVTable = {watcher_call, watcher_property, nullptr, {}};

}  // namespace

FakeTrayHost::FakeTrayHost(bool host) : host_(host) {
  service_ =
      std::make_unique<FakeDbusService>(kWatcherIntrospection, kWatcherName,
                                        std::vector<FakeDbusService::Object>{{kWatcherPath, 0}}, &kWatcherVTable, this);
}

FakeTrayHost::~FakeTrayHost() = default;

bool FakeTrayHost::name_owned() const { return service_->name_owned(); }

void FakeTrayHost::set_host(bool host) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged state sends no signal: set_host(true) on an object built with the default host
    // does nothing.
    if (host_ == host) return;
    host_ = host;
  }
  // The mutex is released by now, so handlers that call host() or items() are not held up while
  // the flush below blocks.
  if (!service_ || !service_->connection()) return;
  g_dbus_connection_emit_signal(service_->connection(), nullptr, kWatcherPath, kWatcherName,
                                host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                nullptr);
  g_dbus_connection_flush_sync(service_->connection(), nullptr, nullptr);
}

bool FakeTrayHost::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

std::vector<std::string> FakeTrayHost::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

bool FakeTrayHost::wait_for_items(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before the first wait, so items that came earlier count, and its last
  // result is returned when the limit passes.
  return changed_.wait_for(lock, limit, [&] { return items_.size() >= count; });
}

void FakeTrayHost::record_item(std::string service) {
  std::lock_guard lock(mutex_);
  // Duplicates are kept: one item registering twice makes two entries and satisfies a count of 2.
  items_.push_back(std::move(service));
  changed_.notify_all();
}

}  // namespace velquor::testing
