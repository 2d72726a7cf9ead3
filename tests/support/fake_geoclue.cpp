#include "support/fake_geoclue.hpp"

#include <gio/gio.h>

namespace velquor::testing {
namespace {

constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg type="o" direction="out"/></method>
    <method name="DeleteClient"><arg type="o" direction="in"/></method>
    <property name="AvailableAccuracyLevel" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
  </interface>
</node>)XML";

constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeGeoClue*>(data);
  const std::string name = method;
  self->record(name);
  if (name == "GetClient") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
  } else if (name == "Start" && !self->allow()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "the agent refused");
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                       gpointer) {
  const std::string name = property;
  if (name == "DesktopId") return g_variant_new_string("");
  return g_variant_new_uint32(8);
}

gboolean set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                      GVariant* value, GError**, gpointer data) {
  auto* self = static_cast<FakeGeoClue*>(data);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    self->record(std::string(property) + "=" + g_variant_get_string(value, nullptr));
  else
    self->record(std::string(property) + "=" + std::to_string(g_variant_get_uint32(value)));
  return TRUE;
}

const GDBusInterfaceVTable kVTable = {handle_call, get_property, set_property, {}};

}  // namespace

FakeGeoClue::FakeGeoClue(bool allow) : allow_(allow) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  ready_cv_.wait(lock, [&] { return ready_; });
}

FakeGeoClue::~FakeGeoClue() {
  if (loop_ != nullptr)
    g_main_context_invoke(
        context_,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
  if (thread_.joinable()) thread_.join();
}

void FakeGeoClue::run() {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  const guint manager = g_dbus_connection_register_object(connection_, "/org/freedesktop/GeoClue2/Manager",
                                                          info->interfaces[0], &kVTable, this, nullptr, nullptr);
  const guint client =
      g_dbus_connection_register_object(connection_, kClientPath, info->interfaces[1], &kVTable, this, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  guint32 result = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  loop_ = g_main_loop_new(context_, FALSE);
  {
    std::lock_guard lock(mutex_);
    owned_ = result == 1;
    ready_ = true;
  }
  ready_cv_.notify_all();
  g_main_loop_run(loop_);
  g_dbus_connection_unregister_object(connection_, manager);
  g_dbus_connection_unregister_object(connection_, client);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_dbus_node_info_unref(info);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

bool FakeGeoClue::name_owned() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

std::vector<std::string> FakeGeoClue::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeGeoClue::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace velquor::testing
