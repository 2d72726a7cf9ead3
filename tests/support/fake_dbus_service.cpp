/*
 * Serves D-Bus objects from a thread with its own main context, so handlers can answer while the
 * test thread blocks. The constructor starts run() and waits until finish_setup reports the
 * result, whether or not the bus was reached. The context, loop and connection pointers are
 * written before that report, which is what lets the constructing thread read them afterwards. The
 * destructor makes the loop quit and joins the thread, and run() takes the setup down on its way
 * out.
 */
#include "support/fake_dbus_service.hpp"

#include <gio/gio.h>

namespace velquor::testing {

FakeDbusService::FakeDbusService(std::string introspection_xml, std::string bus_name, std::vector<Object> objects,
                                 const GDBusInterfaceVTable* vtable, void* handler_data)
    : xml_(std::move(introspection_xml)),
      bus_name_(std::move(bus_name)),
      objects_(std::move(objects)),
      vtable_(vtable),
      handler_data_(handler_data) {
  // Started in the body, once the members without an initializer above have their default values
  // too.
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  ready_cv_.wait(lock, [&] { return ready_; });
}

FakeDbusService::~FakeDbusService() {
  // The loop is null when the bus was not reached; run() then returns by itself and only the join
  // is left.
  if (loop_ != nullptr) {
    // The quit is queued on the service's context, so it is dispatched only once the loop runs. A
    // direct g_main_loop_quit arriving before g_main_loop_run would be lost and the join would
    // hang.
    g_main_context_invoke(
        context_,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  if (thread_.joinable()) thread_.join();
}

bool FakeDbusService::name_owned() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

void FakeDbusService::finish_setup(bool owned) {
  {
    std::lock_guard lock(mutex_);
    owned_ = owned;
    ready_ = true;
  }
  ready_cv_.notify_all();
}

void FakeDbusService::run() {
  context_ = g_main_context_new();
  // GDBus delivers method calls to the context that is the thread default at registration, so this
  // must come before the objects are registered.
  g_main_context_push_thread_default(context_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address != nullptr) {
    // A private connection, not the shared one from g_bus_get_sync, so it can be closed at the end
    // without touching other users.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  if (connection_ == nullptr) {
    finish_setup(false);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    return;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
  std::vector<guint> registrations;
  for (const auto& object : objects_) {
    registrations.push_back(g_dbus_connection_register_object(connection_, object.path.c_str(),
                                                              info->interfaces[object.interface], vtable_,
                                                              handler_data_, nullptr, nullptr));
  }
  // Asked for after the objects are registered, so whoever sees the name also finds them. If
  // another process holds the name, the reply is not 1 and the service runs on without it.
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  bool owned = false;
  if (reply != nullptr) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    owned = result == 1;  // primary owner
    g_variant_unref(reply);
  }
  // Created before finish_setup, because the destructor decides by this pointer whether there is a
  // loop to stop.
  loop_ = g_main_loop_new(context_, FALSE);
  finish_setup(owned);
  g_main_loop_run(loop_);

  for (const guint registration : registrations) g_dbus_connection_unregister_object(connection_, registration);
  // Released with the bus's answer, so that a service of the same name started next owns it.
  if (owned) {
    GVariant* released = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released != nullptr) g_variant_unref(released);
  }
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_dbus_node_info_unref(info);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace velquor::testing
