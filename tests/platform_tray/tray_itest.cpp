// The tray as a tray host sees it: a second connection on the private session bus calls the
// item and its menu, and a stand-in StatusNotifierWatcher records registrations.
#include "platform/tray/tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_tray_host.hpp"

namespace velquor::platform::tray {
namespace {

using namespace std::chrono_literals;

// Runs the default main context (where the tray lives) until `done` or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  // A steady clock keeps the limit right when the system time is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Reached only after done() was false, so a condition that already holds succeeds whatever the
    // limit. A predicate that is always false turns the function into a plain "keep the loop
    // running for this long".
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE makes the iteration return at once when nothing is ready; a blocking one could sleep
    // past the deadline on a quiet bus.
    g_main_context_iteration(nullptr, FALSE);
    // Sleeps a millisecond only when no event is waiting, so bursts are handled at full speed and
    // an idle wait does not spin.
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

// A separate connection to the bus, like a tray host's.
GDBusConnection* new_connection() {
  // g_bus_get_sync would hand back the shared connection the tray itself uses. Opening one by
  // address gives the caller its own unique name and a reference it must close and release.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(address, nullptr) << (error ? error->message : "");
  // The message bus flag makes GDBus introduce itself to the bus daemon, which is what assigns the
  // unique name. Without it the daemon would not route calls from this connection.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  EXPECT_NE(connection, nullptr) << (error ? error->message : "");
  return connection;
}

// Receives the outcome of one call: value on success, error on failure. It owns one reference to
// value, so a copy would release it twice; pass it by reference.
struct Reply {
  GVariant* value = nullptr;
  std::string error;
  bool done = false;
  ~Reply() {
    if (value) g_variant_unref(value);
  }
};

// Calls a method and keeps the main loop running meanwhile (the callee is in this process).
void call(GDBusConnection* connection, const std::string& destination, const char* path, const char* interface,
          const char* method, GVariant* parameters, Reply& reply) {
  // A synchronous call would block this thread, and with it the main context that has to run the
  // tray's handler, until the timeout. The call takes over floating parameters, so callers pass
  // g_variant_new results without releasing them.
  g_dbus_connection_call(
      connection, destination.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        GError* error = nullptr;
        // On failure this returns null and fills in error, so value stays null and the destructor
        // has nothing to release.
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          r->error = error->message;
          g_error_free(error);
        }
        // Set after an error as well, so a refused call ends the wait as quickly as an answered
        // one.
        r->done = true;
      },
      &reply);
  // A fatal assertion leaves only this function, not the test that called it, so callers check
  // reply.value or reply.error themselves.
  ASSERT_TRUE(pump_until([&] { return reply.done; })) << method << " got no answer";
}

// A stand-in for the desktop's StatusNotifierWatcher.
class FakeWatcher {
 public:
  // The watcher gets a connection of its own, so its unique name differs from both the tray's and
  // the calling host's.
  FakeWatcher() : connection_(new_connection()) {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>",
        &error);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          const gchar* service = nullptr;
          // "&s" lends a pointer into parameters without copying. The strings are copied into the
          // Registration on the next line, before the invocation is completed.
          g_variant_get(parameters, "(&s)", &service);
          self->registrations.push_back({service, sender});
          // Null stands for an empty reply, as the method declares no output. The registering
          // side's call stays open until it is answered, and answering uses up the invocation.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // Handlers run in the main context of the registering thread, so registrations grows only
    // while a test pumps and needs no lock. The object is exported in the constructor, before
    // claim_name can be called, so whoever reacts to the name finds it there. An id of 0 means
    // failure.
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    EXPECT_NE(registration_, 0u) << (error ? error->message : "");
  }
  // The object goes first because its handler holds a pointer to this watcher. Closing the
  // connection then makes the bus drop a name it still owns, so a test need not call release_name.
  ~FakeWatcher() {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // This and release_name return after the bus has answered. The tray's reaction comes later, when
  // the test pumps the main context.
  void claim_name() { name_request("RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u)); }
  void release_name() { name_request("ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher")); }

  // service is the argument the caller passed; sender is the unique name the bus itself put on the
  // message, which the caller cannot choose.
  struct Registration {
    std::string service;
    std::string sender;
  };
  std::vector<Registration> registrations;

 private:
  void name_request(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    // Blocking is fine here, unlike in call(), because the bus daemon answers and not a handler in
    // this process.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    g_variant_unref(reply);
  }

  GDBusConnection* connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
};

// Red and green hold the low and high byte of the pixel's index, so no two of the 65536 pixels
// look alike and a shifted or swapped channel shows up. Pixel 300 gives R 44, G 1, B 0x5A and A
// 255 - 44 = 211.
RgbaImage test_icon() {
  RgbaImage icon{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
  for (std::size_t i = 0; i < icon.pixels.size(); i += 4) {
    const std::size_t pixel = i / 4;
    icon.pixels[i] = static_cast<std::uint8_t>(pixel);                  // R
    icon.pixels[i + 1] = static_cast<std::uint8_t>(pixel >> 8);         // G
    icon.pixels[i + 2] = 0x5A;                                          // B
    icon.pixels[i + 3] = static_cast<std::uint8_t>(255 - pixel % 256);  // A
  }
  return icon;
}

// Puts the tray and its caller in one process on two bus connections: the tray uses the shared
// session_, and host_ calls it from outside. The tray's callbacks only record what they hear, and
// the tests compare the records after pumping the main context.
class TrayOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    // The shared session connection the tray uses; held so that it stays the same one.
    session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(session_, nullptr) << (error ? error->message : "");
    // The unique name serves twice: as the destination for calls to the tray, and as the service
    // name a watcher is expected to receive.
    tray_name_ = g_dbus_connection_get_unique_name(session_);
    host_ = new_connection();
  }
  void TearDown() override {
    // The tray goes first, while the connection it uses is still held and the members its
    // callbacks write to still exist.
    tray_.reset();
    pump_until([] { return false; }, 50ms);  // let the menu server settle before the next case
    // TearDown also runs after SetUp stopped at a failed assertion, so both connections may still
    // be null.
    if (host_) {
      g_dbus_connection_close_sync(host_, nullptr, nullptr);
      g_object_unref(host_);
    }
    // Only the reference is given up. This is the connection shared by the whole process, so it is
    // not closed here as the private host_ is.
    if (session_) g_object_unref(session_);
  }

  void create_tray() {
    TrayOptions options;
    options.id = "velquor-main";
    options.title = "Velquor";
    options.icon = test_icon();
    options.menu = {MenuEntry::item("tray_open", "打开 Velquor"), MenuEntry::separator(),
                    MenuEntry::item("tray_quit", "退出 Velquor")};
    // The three callbacks capture the fixture, so the tray must not outlive it.
    options.on_activate = [this] { ++activations_; };
    options.on_menu_item = [this](const std::string& id) { menu_clicks_.push_back(id); };
    options.on_host_changed = [this](bool host) { hosts_heard_.push_back(host); };
    auto tray = Tray::create(std::move(options));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    // Creation can succeed without the tray being on the bus, so the export is checked separately
    // before any test relies on calls reaching it.
    ASSERT_TRUE((*tray)->exported());
    tray_ = std::move(*tray);
  }

  void call_item(const char* method, GVariant* parameters, Reply& reply) {
    call(host_, tray_name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, parameters, reply);
  }

  // The menu's top-level entries as (dbusmenu id, properties), once the menu is on the bus.
  struct Entry {
    // The number the menu server gave the entry, read from the layout. click() needs this one, not
    // the string id from the MenuEntry.
    int id;
    std::string type;
    std::string label;
  };
  std::vector<Entry> menu_layout() {
    std::vector<Entry> entries;
    // Up to 100 attempts with a pause of 20 ms after each failure, so about two seconds of waiting
    // plus the time of the calls.
    for (int attempt = 0; attempt < 100; ++attempt) {
      Reply reply;
      // Asks for the root entry 0 with unlimited depth (-1); an empty list of names requests every
      // property.
      call(host_, tray_name_, "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", "GetLayout",
           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), reply);
      if (!reply.value) {  // not exported yet: the server gets the bus asynchronously
        pump_until([] { return false; }, 20ms);
        continue;
      }
      guint revision = 0;
      GVariant* root = nullptr;
      // "@" yields a new reference to the root tuple instead of unpacking it, which is why root is
      // released below.
      g_variant_get(reply.value, "(u@(ia{sv}av))", &revision, &root);
      // The root is (id, properties, children), so index 2 is the list of children.
      GVariant* children = g_variant_get_child_value(root, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child is wrapped in a variant, so it takes two steps to reach the tuple, and both
        // references have to be released.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        Entry entry{};
        GVariant* props = nullptr;
        // The null skips the child's own children: only top-level entries are collected.
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
        const gchar* text = nullptr;
        // A missing property leaves the string empty, so an ordinary entry may have no type at
        // all; the tests therefore check for "not separator". text points into props and is copied
        // before props is released.
        if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
        if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
        entries.push_back(entry);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      return entries;
    }
    ADD_FAILURE() << "the menu never appeared on the bus";
    return entries;
  }

  // Sends an event as a tray host would. The pause afterwards also gives an unwanted signal time
  // to arrive, which the cases expecting no reaction depend on.
  void click(int menu_id, const char* event = "clicked") {
    Reply reply;
    call(host_, tray_name_, "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", menu_id, event, g_variant_new_int32(0), 0u), reply);
    EXPECT_EQ(reply.error, "");
    pump_until([] { return false; }, 30ms);  // the item's signal is emitted from the main loop
  }

  GDBusConnection* session_ = nullptr;
  std::string tray_name_;
  GDBusConnection* host_ = nullptr;
  // Members are destroyed in reverse order, so the records declared below would go before the
  // tray. TearDown resets it earlier for that reason.
  std::unique_ptr<Tray> tray_;
  int activations_ = 0;
  std::vector<std::string> menu_clicks_;
  std::vector<bool> hosts_heard_;
};

TEST_F(TrayOnBus, ItemPropertiesDescribeTheIcon) {
  create_tray();
  Reply reply;
  // GetAll answers with a tuple holding one dictionary, hence the child at index 0 below.
  call(host_, tray_name_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
       g_variant_new("(s)", "org.kde.StatusNotifierItem"), reply);
  ASSERT_NE(reply.value, nullptr) << reply.error;
  GVariant* props = g_variant_get_child_value(reply.value, 0);
  auto text = [&](const char* name) {
    const gchar* value = nullptr;
    // A property that is missing or is not a string comes out as "<absent>", so it cannot be
    // mistaken for an empty one.
    return g_variant_lookup(props, name, "&s", &value) ? std::string(value) : std::string("<absent>");
  };
  EXPECT_EQ(text("Id"), "velquor-main");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Title"), "Velquor");
  EXPECT_EQ(text("Status"), "Active");
  // Starts as the opposite of the expected value, so only a value that was really read can pass.
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
  EXPECT_FALSE(is_menu) << "a primary click must reach Activate, not open the menu";
  const gchar* menu = nullptr;
  // "&o" matches only an object path; the same text sent as a plain string would fail the lookup.
  ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu));
  EXPECT_STREQ(menu, "/StatusNotifierItem/Menu");

  GVariant* tooltip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  ASSERT_NE(tooltip, nullptr);
  const gchar* tip_title = nullptr;
  // The tooltip is (icon name, pixmaps, title, text), so the title is at index 2.
  g_variant_get_child(tooltip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Velquor");
  g_variant_unref(tooltip);

  GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint width = 0, height = 0;
  GVariant* data = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &data);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  gsize size = 0;
  // The pointer is borrowed from data, so data is released only after the comparison. With
  // elements of one byte, size counts bytes: 256 * 256 * 4 = 262144.
  const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &size, 1));
  ASSERT_EQ(size, 262144u);
  const RgbaImage source = test_icon();
  // Takes the first two pixels, one beyond the first row and the last. Pixel 300 starts at byte
  // 1200: the source holds 44, 1, 90, 211 there, and the bus must carry 211, 44, 1, 90.
  for (std::size_t pixel : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{65535}}) {
    const std::size_t i = pixel * 4;
    EXPECT_EQ(bytes[i], source.pixels[i + 3]) << "alpha first, pixel " << pixel;
    EXPECT_EQ(bytes[i + 1], source.pixels[i]) << "then red, pixel " << pixel;
    EXPECT_EQ(bytes[i + 2], source.pixels[i + 1]) << "then green, pixel " << pixel;
    EXPECT_EQ(bytes[i + 3], source.pixels[i + 2]) << "then blue, pixel " << pixel;
  }
  g_variant_unref(data);
  g_variant_unref(pixmaps);
  g_variant_unref(props);
}

TEST_F(TrayOnBus, OnlyActivateCountsAsTheLeftClick) {
  create_tray();
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    Reply reply;
    call_item(method, g_variant_new("(ii)", 10, 20), reply);
    EXPECT_EQ(reply.error, "") << method;
  }
  Reply scroll;
  call_item("Scroll", g_variant_new("(is)", 3, "vertical"), scroll);
  // Checked before Activate is sent, so a count caused by one of the other methods cannot pass as
  // the single activation expected below.
  EXPECT_EQ(activations_, 0);

  Reply activate;
  call_item("Activate", g_variant_new("(ii)", 10, 20), activate);
  EXPECT_EQ(activate.error, "");
  EXPECT_EQ(activations_, 1);
  EXPECT_TRUE(menu_clicks_.empty());
}

TEST_F(TrayOnBus, MenuListsOpenSeparatorQuitAndReportsClicksById) {
  create_tray();
  const auto entries = menu_layout();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "打开 Velquor");
  EXPECT_NE(entries[0].type, "separator");
  EXPECT_EQ(entries[1].type, "separator");
  EXPECT_EQ(entries[1].label, "");
  EXPECT_EQ(entries[2].label, "退出 Velquor");
  EXPECT_NE(entries[2].type, "separator");

  click(entries[0].id);
  click(entries[2].id);
  click(entries[1].id);             // the separator does nothing
  click(entries[0].id, "hovered");  // only clicks count
  // Waits for at least two clicks, and the exact comparison that follows fails if the separator or
  // the hover added a third.
  ASSERT_TRUE(pump_until([&] { return menu_clicks_.size() >= 2; }));
  EXPECT_EQ(menu_clicks_, (std::vector<std::string>{"tray_open", "tray_quit"}));
  EXPECT_EQ(activations_, 0);
}

TEST_F(TrayOnBus, RegistersWithAWatcherThatIsAlreadyThere) {
  FakeWatcher watcher;
  // The name is taken before the tray exists, so no change of owner will be announced later; the
  // tray has to find the present owner by itself.
  watcher.claim_name();
  create_tray();
  ASSERT_TRUE(pump_until([&] { return !watcher.registrations.empty(); }));
  EXPECT_EQ(watcher.registrations[0].service, tray_name_);
  // The bus fills in the sender, so this shows that the registration came over the tray's own
  // connection.
  EXPECT_EQ(watcher.registrations[0].sender, tray_name_);
}

TEST_F(TrayOnBus, RegistersAgainWhenAWatcherAppearsLater) {
  create_tray();
  // Lets the tray settle with no watcher around, so the registration below must come from noticing
  // the new name.
  pump_until([] { return false; }, 100ms);
  FakeWatcher watcher;
  watcher.claim_name();
  ASSERT_TRUE(pump_until([&] { return watcher.registrations.size() == 1; }));
  EXPECT_EQ(watcher.registrations[0].service, tray_name_);

  // The desktop's watcher restarts: the icon is registered with the new one.
  watcher.release_name();
  // Gives the tray time to see the name disappear before it comes back.
  pump_until([] { return false; }, 100ms);
  watcher.claim_name();
  // The same FakeWatcher keeps its list through the restart, so the second registration raises the
  // count from 1 to 2.
  ASSERT_TRUE(pump_until([&] { return watcher.registrations.size() == 2; }));
  EXPECT_EQ(watcher.registrations[1].service, tray_name_);
}

TEST_F(TrayOnBus, KnowsWhetherATrayHostShowsTheIconAsHostsAndWatchersComeAndGo) {
  create_tray();
  EXPECT_FALSE(tray_->host()) << "no watcher, no host";
  {
    // A desktop whose watcher has no host (nothing shows tray icons).
    testing::FakeTrayHost desktop(false);
    ASSERT_TRUE(desktop.name_owned());
    ASSERT_TRUE(pump_until([&] { return desktop.items().size() == 1; })) << "the icon was not registered";
    EXPECT_EQ(desktop.items()[0], tray_name_);
    // A host comes, goes and comes again, each said by the watcher's signal.
    for (const bool host : {true, false, true}) {
      // Each state is awaited before the next is set, so the tray hears three separate changes.
      desktop.set_host(host);
      ASSERT_TRUE(pump_until([&] { return tray_->host() == host; })) << "host " << host;
    }
  }
  // The watcher leaves, and its host with it.
  ASSERT_TRUE(pump_until([&] { return !tray_->host(); }));
  // A watcher that appears with a host already registered.
  testing::FakeTrayHost desktop(true);
  ASSERT_TRUE(pump_until([&] { return tray_->host(); }));
  // The first three values come from the loop, the false from the first desktop going away at the
  // end of its block, and the last true from the second desktop. The start without a host adds no
  // entry.
  EXPECT_EQ(hosts_heard_, (std::vector<bool>{true, false, true, false, true})) << "each change heard once";
}

TEST_F(TrayOnBus, DestroyingTheTrayRemovesItFromTheBus) {
  create_tray();
  // session_ keeps the connection open, so the call below still reaches this process and fails
  // because the item is gone, not because its owner has left the bus.
  tray_.reset();
  Reply reply;
  call(host_, tray_name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0),
       reply);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_NE(reply.error, "");
  EXPECT_EQ(activations_, 0);
  // And a new tray can take its place.
  create_tray();
}

}  // namespace
}  // namespace velquor::platform::tray
