/*
 * Puts an icon on the session bus and passes what the user does with it to the application.
 * Tray::create checks the options, exports the item, builds the menu and last starts to listen for
 * the watcher, so the object is already registered when a host asks for it. From then on GLib
 * callbacks drive it: a watcher appearing leads to register_with_watcher and read_host, whose
 * answer goes through set_host to on_host_changed. The callbacks share one State by raw pointer,
 * so its destructor has to detach them before the memory goes.
 */
#include "platform/tray/tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <set>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "platform/glib_error.hpp"
#include "platform/object_ref.hpp"
#include "utils/log.hpp"

namespace velquor::platform::tray {
namespace {

constexpr std::string_view kLogTarget = "velquor::platform::tray";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kWatcherCallTimeoutMs = 5000;

// GDBus works from this description: a method or property not named here does not reach kVTable.
// State::property has a branch for each property listed, so a new entry needs one there too.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)XML";

// dbusmenu labels mark mnemonics with "_"; a literal one is written twice.
std::string menu_label(std::string_view text) {
  // The label "save_as" becomes "save__as", which the host shows with one underscore.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Returns a floating reference, which the container or GDBus call that receives it takes over.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// What a menu item's signal handler needs to report a click. It holds a plain pointer to the State
// that owns it, so it must not be used after that State.
struct MenuBinding {
  Tray::State* state;
  std::string id;
};

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* node) const {
    if (node != nullptr) g_dbus_node_info_unref(node);
  }
};

// Lives on the heap behind a unique_ptr because its address is handed to GLib as callback data;
// moving or copying it would leave those callbacks with a stale pointer.
struct Tray::State {
  // Members go in the reverse of this order: the menu before the server, the bus last.
  TrayOptions options;
  GObjectRef<GDBusConnection> bus;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node;
  // Zero means not registered for this id and the two below, and the destructor skips those that
  // are zero.
  guint registration = 0;
  guint watch = 0;
  guint watcher_signals = 0;
  bool host = false;
  // Shared by the calls to the watcher, so that one cancel in the destructor reaches those still
  // waiting.
  GObjectRef<GCancellable> cancellable = adopt_ref(g_cancellable_new());
  VariantRef pixmaps;  // a(iiay), floating reference sunk
  GObjectRef<DbusmenuServer> menu_server;
  // Keeps the items reachable for the disconnect in the destructor, and owns the bindings their
  // handlers point to. Separators have no handler and are not listed.
  std::vector<std::pair<GObjectRef<DbusmenuMenuitem>, std::unique_ptr<MenuBinding>>> menu_items;

  // Runs before the members are released, so the bus and the menu items are still valid here.
  // Cancelling does not stop the callback of a pending call: it still runs later, with a cancelled
  // error, and must not touch this object then.
  ~State() {
    g_cancellable_cancel(cancellable.get());
    if (watch != 0) g_bus_unwatch_name(watch);
    if (watcher_signals != 0) g_dbus_connection_signal_unsubscribe(bus.get(), watcher_signals);
    if (registration != 0) g_dbus_connection_unregister_object(bus.get(), registration);
    // Something else may still hold a reference to an item, so dropping ours is not enough: the
    // handler has to go before its binding is freed.
    for (auto& [item, binding] : menu_items) g_signal_handlers_disconnect_by_data(item.get(), binding.get());
  }

  // Builds the answer to one property read. The caller receives a reference of its own, floating
  // or full, and null stands for an unknown name.
  GVariant* property(const gchar* name) const {
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(options.id.c_str());
    if (p == "Title") return g_variant_new_string(options.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // GDBus drops one reference when it has sent the value. The extra one taken here keeps the
    // stored pixmap alive for the next read.
    if (p == "IconPixmap") return g_variant_ref(pixmaps.get());
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    // The fields are icon name, icon pixmaps, title and text. The "@" inserts a finished GVariant
    // as it is and takes over its floating reference.
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), options.title.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(std::string(kMenuPath).c_str());
    return nullptr;
  }

  // Sends the bus connection's unique name without waiting for the reply. The no-auto-start flag
  // keeps the bus from launching a watcher just to take this call. The callback gets no State, so
  // it can run after the tray is gone.
  void register_with_watcher() {
    const gchar* own_name = g_dbus_connection_get_unique_name(bus.get());
    g_dbus_connection_call(
        bus.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", own_name), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherCallTimeoutMs,
        cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            log::info(kLogTarget, "[tray] registered with the status notifier watcher");
          } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            log::warn(kLogTarget, "[tray] the status notifier watcher refused the icon: {}", error_text(error));
          }
        },
        nullptr);
  }

  void set_host(bool now) {
    // read_host may bring the same answer many times; stopping here means on_host_changed hears
    // real changes. As host starts out false, a first answer of "no host" is silent too.
    if (now == host) return;
    host = now;
    log::info(kLogTarget, "[tray] a tray host shows the icon: {}", now);
    if (options.on_host_changed) options.on_host_changed(now);
  }

  // Asks the watcher whether a tray host is registered; a watcher that cannot say counts as
  // none.
  void read_host() {
    g_dbus_connection_call(
        bus.get(), kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherCallTimeoutMs, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // This test has to stay ahead of the first use of data, because after a cancel the State
          // it points to has been destroyed.
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the tray is gone
          auto* state = static_cast<State*>(data);
          bool registered = false;
          if (reply != nullptr) {
            g_autoptr(GVariant) value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // The reply wraps the property in a variant, so its inner type is not covered by the
            // "(v)" check on the call. Reading a boolean from another type is an error in GLib,
            // hence the test first; another type counts as no host.
            registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          } else {
            log::warn(kLogTarget, "[tray] the status notifier watcher did not say whether a host is there: {}",
                      error_text(error));
          }
          state->set_host(registered);
        },
        this);
  }
};

namespace {

// Serves the four methods of the interface. They return nothing, so one empty reply fits them all,
// and the arguments are not read.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  // Reply first: the callback may take a while (it shows a window) and the host waits.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::string_view(method) == "Activate") {
    if (state->options.on_activate) state->options.on_activate();
  }
  // ContextMenu, SecondaryActivate and Scroll: the host shows the menu; nothing else to do.
}

// GDBus expects either a value or a set error, so a null from State::property is turned into a
// D-Bus error here.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                          gpointer data) {
  GVariant* value = static_cast<Tray::State*>(data)->property(name);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", name);
  }
  return value;
}

// The third slot is the property setter; it stays null because the interface declares its
// properties read-only.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

// Reports the item by the id its binding carries, so the menu position plays no part. The binding
// is valid for as long as this handler is connected.
void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* binding = static_cast<MenuBinding*>(data);
  if (binding->state->options.on_menu_item) binding->state->options.on_menu_item(binding->id);
}

// Runs before anything is built, so create can rely on a positive size, a pixel buffer that fits
// it, and ids that are present and unique among the items.
Result<void> check_options(const TrayOptions& options) {
  const RgbaImage& icon = options.icon;
  if (icon.width <= 0 || icon.height <= 0) {
    return std::unexpected(fmt::format("the tray icon has no size ({} x {})", icon.width, icon.height));
  }
  // Each side is widened before the multiplication, which would otherwise be done in int. A 24 x
  // 24 icon needs 24 * 24 * 4 = 2304 bytes.
  const std::size_t expected = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.pixels.size() != expected) {
    return std::unexpected(fmt::format("the tray icon has {} bytes; a {} x {} RGBA image has {}", icon.pixels.size(),
                                       icon.width, icon.height, expected));
  }
  // Holds views into the options' own strings, which stay in place during this check.
  std::set<std::string_view> ids;
  for (const MenuEntry& entry : options.menu) {
    if (entry.kind == MenuEntry::Kind::Separator) continue;
    if (entry.id.empty()) return std::unexpected(std::string("a tray menu item has no id"));
    // on_menu_item receives nothing but the id, so two items sharing one could not be told apart.
    // Separators were skipped above and need none.
    if (!ids.insert(entry.id).second) {
      return std::unexpected(fmt::format("the tray menu has two items with the id \"{}\"", entry.id));
    }
  }
  return {};
}

}  // namespace

// Moves alpha to the front of each pixel: 10, 20, 30, 255 becomes 255, 10, 20, 30. Bytes that do
// not fill a pixel are dropped, so 10 bytes in give 8 out.
std::vector<std::uint8_t> rgba_to_argb32(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// On an early error return the unique_ptr destroys the State, which undoes whatever was registered
// up to that point. A missing session bus is not an error: the caller still gets a Tray.
Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  TRY(check_options(options));

  auto state = std::make_unique<State>();
  state->options = std::move(options);

  const std::vector<std::uint8_t> argb = rgba_to_argb32(state->options.icon.pixels);
  // Copies the bytes, so argb may go at the end of this function. The floating reference is taken
  // over by the "@ay" in the builder call below.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&builder, "(ii@ay)", state->options.icon.width, state->options.icon.height, bytes);
  // Sinking turns the floating reference into an owned one; otherwise the first property read
  // would take the value with it.
  state->pixmaps.reset(g_variant_ref_sink(g_variant_builder_end(&builder)));
  // Width and height stay, so the options would no longer pass check_options after this.
  state->options.icon.pixels = {};  // kept as the pixmap only

  GError* error = nullptr;
  state->bus = adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!state->bus) {
    log::warn(kLogTarget, "[tray] no session bus, the tray icon is not shown: {}", take_error(error));
    // registration is still 0 here, so exported() answers false, and host() stays false since
    // nothing will ever call set_host.
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
  }

  state->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, &error));
  if (!state->node) return std::unexpected(fmt::format("failed to describe the tray icon: {}", take_error(error)));
  // The raw State pointer goes in without a destroy function: State owns itself and unregisters
  // the object in its destructor.
  state->registration = g_dbus_connection_register_object(
      state->bus.get(), std::string(kItemPath).c_str(),
      g_dbus_node_info_lookup_interface(state->node.get(), kItemInterface), &kVTable, state.get(), nullptr, &error);
  if (state->registration == 0)
    return std::unexpected(fmt::format("failed to export the tray icon: {}", take_error(error)));

  // The menu. The server exports itself on the session bus once the main loop runs.
  state->menu_server = adopt_ref(dbusmenu_server_new(std::string(kMenuPath).c_str()));
  if (!state->menu_server) return std::unexpected(std::string("failed to create the tray menu"));
  auto root = adopt_ref(dbusmenu_menuitem_new());
  for (const MenuEntry& entry : state->options.menu) {
    auto item = adopt_ref(dbusmenu_menuitem_new());
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      // Doubling the underscores in menu_label is what makes the label appear as it was given.
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.label).c_str());
      dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      auto binding = std::make_unique<MenuBinding>(MenuBinding{state.get(), entry.id});
      // The handler gets the address of the binding, not of the unique_ptr. Moving the pointer
      // into menu_items, or the vector growing, leaves that address unchanged.
      g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                       binding.get());
      state->menu_items.emplace_back(take_ref(item.get()), std::move(binding));
    }
    dbusmenu_menuitem_child_append(root.get(), item.get());
  }
  dbusmenu_server_set_root(state->menu_server.get(), root.get());

  // Register now if a watcher is there, and again whenever one appears; read whether a host
  // is there then, and again whenever the watcher says a host came or went.
  state->watcher_signals = g_dbus_connection_signal_subscribe(
      state->bus.get(), kWatcherName, nullptr, nullptr, "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* signal, GVariant*,
         gpointer data) {
        // The subscription leaves interface and signal name open, so the choice is made here. The
        // two host signals count under any interface, PropertiesChanged only under the standard
        // properties one.
        const std::string_view name(signal);
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered" ||
            (std::string_view(interface) == "org.freedesktop.DBus.Properties" && name == "PropertiesChanged")) {
          // The signal is just a prompt: the current state is asked for again, not worked out from
          // the signal's name or arguments.
          static_cast<State*>(data)->read_host();
        }
      },
      state.get(), nullptr);
  state->watch = g_bus_watch_name_on_connection(
      state->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        // A new watcher process does not know the item, so it is registered each time. Both calls
        // return at once, and the host answer arrives later through set_host.
        auto* state = static_cast<State*>(data);
        state->register_with_watcher();
        state->read_host();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->set_host(false); }, state.get(),
      nullptr);

  log::info(kLogTarget, "[tray] tray icon exported as {} on {}", kItemPath,
            g_dbus_connection_get_unique_name(state->bus.get()));
  return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}

Tray::~Tray() = default;

// Zero is left only on the path without a session bus, since create fails when the registration
// does.
bool Tray::exported() const { return state_->registration != 0; }

// False right after create even if a host is running, because the first answer arrives through the
// main loop.
bool Tray::host() const { return state_->host; }

}  // namespace velquor::platform::tray
