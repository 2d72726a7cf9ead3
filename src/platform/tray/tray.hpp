#pragma once
// The tray icon: a StatusNotifierItem of our own on the session bus, with its menu
// exported through libdbusmenu (com.canonical.dbusmenu).
//
//   object /StatusNotifierItem, interface org.kde.StatusNotifierItem: Id, Title and tooltip
//   from the options, Category "ApplicationStatus", Status "Active", the icon as one ARGB32
//   pixmap, ItemIsMenu false (so the host calls Activate for a primary click and shows the
//   menu for a secondary one) and Menu = kMenuPath.
//   Activate(x, y)            -> on_activate (a released primary click)
//   ContextMenu, SecondaryActivate, Scroll -> nothing (the host shows the menu itself)
//   menu item "clicked"       -> on_menu_item(<the item's id>)
//
// The item registers with org.kde.StatusNotifierWatcher whenever a watcher is on the bus
// (at creation, and again each time a watcher appears). Whether a tray host shows items is
// the watcher's IsStatusNotifierHostRegistered, read when a watcher appears and again when
// it says a host came or went (or that its properties changed); without a watcher there is
// no host. on_host_changed hears each change. Without a session bus there is
// nothing to show the icon: the tray is created without being exported and says so in the
// log. Create it and let it die on the main thread; callbacks run on the main thread.
#include <cstdint>
#include "utils/result.hpp"
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace velquor::platform::tray {

inline constexpr std::string_view kItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kMenuPath = "/StatusNotifierItem/Menu";

struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;     // items only; handed to on_menu_item
  std::string label;  // items only; shown as it is (no mnemonics)

  static MenuEntry item(std::string id, std::string label) { return {Kind::Item, std::move(id), std::move(label)}; }
  static MenuEntry separator() { return {Kind::Separator, {}, {}}; }
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A, rows top to bottom
};

struct TrayOptions {
  std::string id;     // the item's Id
  std::string title;  // Title and tooltip text
  RgbaImage icon;
  std::vector<MenuEntry> menu;  // in the order shown
  std::function<void()> on_activate;
  std::function<void(const std::string& item_id)> on_menu_item;
  // Whether a tray host shows the icon, each time that changes (none is assumed at first).
  std::function<void(bool host)> on_host_changed;
};

class Tray {
 public:
  // Fails for an unusable icon or menu, or when the bus refuses to export the objects.
  static Result<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // False when there was no session bus to export on.
  bool exported() const;
  // Whether a tray host shows the icon, as last heard from the watcher.
  bool host() const;

  struct State;

 private:
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The icon as a StatusNotifierItem pixmap: ARGB32 in network byte order (A, R, G, B per
// pixel, straight alpha).
std::vector<std::uint8_t> rgba_to_argb32(const std::vector<std::uint8_t>& rgba);

}  // namespace velquor::platform::tray
