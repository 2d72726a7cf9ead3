#include "plugins/window/window_plugin.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

#include "utils/result.hpp"
#include "platform/webview/file_drop.hpp"
#include "platform/webview/main_window.hpp"
#include "plugins/args.hpp"
#include "plugins/window/window_events.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::window {
namespace {

constexpr const char* kRequestedSizeKey = "velquor-requested-size";
constexpr const char* kEventsKey = "velquor-window-events";
constexpr int kMaxDimension = 1 << 15;

struct Size {
  int width = 0;
  int height = 0;
};

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// The size the page asked for last (the window manager applies it later), else the
// current one.
Size wanted_size(GtkWindow* window) {
  if (auto* size = static_cast<Size*>(g_object_get_data(G_OBJECT(window), kRequestedSizeKey))) return *size;
  Size current;
  gtk_window_get_size(window, &current.width, &current.height);
  return current;
}

void remember_size(GtkWindow* window, Size size) {
  g_object_set_data_full(G_OBJECT(window), kRequestedSizeKey, new Size(size),
                         [](gpointer data) { delete static_cast<Size*>(data); });
}

// A window manager can drop a size request that reaches it while it still applies an earlier
// change of the same window (its resizability or size hints), so a requested size is checked
// again shortly after and asked for once more while the window has not taken it.
constexpr guint kSettleCheckMs = 250;
constexpr int kSettleAttempts = 4;

constexpr int kUnmappedChecks = 40;  // a window not shown yet is waited for up to 10 s

// A window asked to be fixed at a size it does not have yet: GTK holds a window that cannot be
// resized at the largest of its default and current sizes, so one made fixed while still large
// never shrinks. It takes the size while it can still be resized and is fixed once it has it.
// Each request gets its own id: a later request (being made resizable, or fixed at another
// size) replaces or drops it, and a check left from an earlier one then leaves the window alone.
constexpr const char* kPendingFixKey = "velquor-pending-fix";

struct PendingFix {
  Size size;
  unsigned id = 0;
};

const PendingFix* pending_fix(GtkWindow* window) {
  return static_cast<PendingFix*>(g_object_get_data(G_OBJECT(window), kPendingFixKey));
}

void drop_pending_fix(GtkWindow* window) { g_object_set_data(G_OBJECT(window), kPendingFixKey, nullptr); }

// Whether the page asked for a window that cannot be resized, also while it still takes its size.
bool is_fixed(GtkWindow* window) { return !gtk_window_get_resizable(window) || pending_fix(window); }

struct SettleCheck {
  GWeakRef window;
  Size size;
  int attempts_left;
  int unmapped_checks_left = kUnmappedChecks;
  unsigned fix_id = 0;  // the pending fix this check completes, 0 for none
};

void hold_fixed_size(GtkWindow* window, Size size);

// Lets a window that is to be fixed at `size` be resized until it has taken it; the id of
// this request.
unsigned begin_pending_fix(GtkWindow* window, Size size) {
  static unsigned last_id = 0;
  auto* fix = new PendingFix{size, ++last_id};
  g_object_set_data_full(G_OBJECT(window), kPendingFixKey, fix,
                         [](gpointer data) { delete static_cast<PendingFix*>(data); });
  gtk_window_set_resizable(window, TRUE);
  return fix->id;
}

gboolean settle_size(gpointer data) {
  auto* check = static_cast<SettleCheck*>(data);
  auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&check->window));
  if (!window) return G_SOURCE_REMOVE;
  bool again = false;
  const auto* wanted = static_cast<Size*>(g_object_get_data(G_OBJECT(window), kRequestedSizeKey));
  const bool same_request = wanted && wanted->width == check->size.width && wanted->height == check->size.height;
  const bool free = (window_state(window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  // Before the window is shown GTK reports the size it will ask for, not the one it gets:
  // the check waits for the window to be on screen.
  if (same_request && !gtk_widget_get_mapped(GTK_WIDGET(window)) && check->unmapped_checks_left-- > 0) {
    g_object_unref(window);
    return G_SOURCE_CONTINUE;
  }
  if (same_request && free && check->attempts_left-- > 0) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    if (width != check->size.width || height != check->size.height) {
      // A fixed window that kept an older, larger size takes the size only while it can be
      // resized.
      if (!gtk_window_get_resizable(window)) check->fix_id = begin_pending_fix(window, check->size);
      gtk_window_resize(window, check->size.width, check->size.height);
      again = true;
    }
  }
  const PendingFix* fix = pending_fix(window);
  if (!again && check->fix_id != 0 && fix && fix->id == check->fix_id) {
    const Size size = fix->size;
    drop_pending_fix(window);
    hold_fixed_size(window, size);
    gtk_window_set_resizable(window, FALSE);
  }
  g_object_unref(window);
  return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void settle_size_later(GtkWindow* window, Size size, unsigned fix_id = 0) {
  auto* check = new SettleCheck{{}, size, kSettleAttempts, kUnmappedChecks, fix_id};
  g_weak_ref_init(&check->window, window);
  g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleCheckMs, settle_size, check, [](gpointer data) {
    auto* c = static_cast<SettleCheck*>(data);
    g_weak_ref_clear(&c->window);
    delete c;
  });
}

// The window's content: a window that cannot be resized takes its content's size request.
GtkWidget* content(GtkWindow* window) { return gtk_bin_get_child(GTK_BIN(window)); }

// Holds a window that cannot be resized at `size`. GTK fixes such a window at the largest of
// its default size and the size asked for, so the default size follows the asked-for size:
// a window created large (a start with a stored login) would otherwise keep its first size.
void hold_fixed_size(GtkWindow* window, Size size) {
  if (GtkWidget* child = content(window)) gtk_widget_set_size_request(child, size.width, size.height);
  gtk_window_set_default_size(window, size.width, size.height);
}

// Makes the window one that cannot be resized, at `size`. A window on screen at another size
// stays resizable until it has taken the size (see PendingFix).
void fix_at(GtkWindow* window, Size size) {
  remember_size(window, size);
  hold_fixed_size(window, size);
  Size current;
  gtk_window_get_size(window, &current.width, &current.height);
  const bool has_size = current.width == size.width && current.height == size.height;
  if (gtk_widget_get_mapped(GTK_WIDGET(window)) && has_size) {
    drop_pending_fix(window);
    gtk_window_set_resizable(window, FALSE);
    // Asked for again once fixed: a window manager that had not applied the last request yet
    // would otherwise keep the window at its old size.
    gtk_window_resize(window, size.width, size.height);
    settle_size_later(window, size);
    return;
  }
  const unsigned id = begin_pending_fix(window, size);
  gtk_window_resize(window, size.width, size.height);
  settle_size_later(window, size, id);
}

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{
      {"name", model ? model : ""},
      {"position", position_json(geometry.x, geometry.y)},
      {"size", size_json(geometry.width, geometry.height)},
      {"workArea", Json{{"position", position_json(work.x, work.y)}, {"size", size_json(work.width, work.height)}}},
      {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

void center(GtkWindow* window) {
  GdkMonitor* monitor = monitor_of(window);
  if (!monitor) return;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  const Size size = wanted_size(window);
  int extra_width = 0, extra_height = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int current_width = 0, current_height = 0;
    gtk_window_get_size(window, &current_width, &current_height);
    extra_width = std::max(0, frame.width - current_width);
    extra_height = std::max(0, frame.height - current_height);
  }
  const int x = work.x + std::max(0, (work.width - size.width - extra_width) / 2);
  const int y = work.y + std::max(0, (work.height - size.height - extra_height) / 2);
  gtk_window_move(window, x, y);
}

Result<Size> size_value(const Args& args, const Json& value) {
  if (!value.is_object()) return std::unexpected(args.error("value", "expected {width, height}"));
  auto w = value.find("width");
  auto h = value.find("height");
  if (w == value.end() || h == value.end() || !w->is_number() || !h->is_number())
    return std::unexpected(args.error("value", "expected {width, height}"));
  const double width = w->get<double>(), height = h->get<double>();
  if (!(width >= 0 && width <= kMaxDimension && height >= 0 && height <= kMaxDimension))
    return std::unexpected(args.error("value", "width and height must be between 0 and 32768"));
  return Size{static_cast<int>(width + 0.5), static_cast<int>(height + 0.5)};
}

struct EventSink {
  AppHandle* app = nullptr;
  Size last;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* sink = static_cast<EventSink*>(data);
  Size now;
  gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
  if (now.width != sink->last.width || now.height != sink->last.height) {
    sink->last = now;
    sink->app->emit(kResizedEvent, size_json(now.width, now.height));
  }
  return FALSE;
}

void on_active(GObject* object, GParamSpec*, gpointer data) {
  auto* sink = static_cast<EventSink*>(data);
  sink->app->emit(kFocusChangedEvent, Json(gtk_window_is_active(GTK_WINDOW(object)) == TRUE));
}

using Getter = std::function<Json(GtkWindow*)>;

const std::map<std::string_view, Getter>& getters() {
  static const std::map<std::string_view, Getter> table = {
      {"is_fullscreen", [](GtkWindow* w) { return Json((window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"is_maximized", [](GtkWindow* w) { return Json(gtk_window_is_maximized(w) == TRUE); }},
      {"is_minimized", [](GtkWindow* w) { return Json((window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"is_always_on_top", [](GtkWindow* w) { return Json((window_state(w) & GDK_WINDOW_STATE_ABOVE) != 0); }},
      {"is_focused", [](GtkWindow* w) { return Json(gtk_window_is_active(w) == TRUE); }},
      {"is_visible", [](GtkWindow* w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w)) == TRUE); }},
      {"is_resizable", [](GtkWindow* w) { return Json(!is_fixed(w)); }},
      {"is_maximizable", [](GtkWindow* w) { return Json(!is_fixed(w)); }},
      {"is_minimizable", [](GtkWindow*) { return Json(true); }},
      {"is_closable", [](GtkWindow* w) { return Json(gtk_window_get_deletable(w) == TRUE); }},
      {"is_decorated", [](GtkWindow* w) { return Json(gtk_window_get_decorated(w) == TRUE); }},
      {"is_enabled", [](GtkWindow* w) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) == TRUE); }},
      {"title",
       [](GtkWindow* w) {
         const char* t = gtk_window_get_title(w);
         return Json(t ? t : "");
       }},
      {"scale_factor", [](GtkWindow* w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); }},
      {"theme",
       [](GtkWindow* w) {
         gboolean dark = FALSE;
         gchar* theme = nullptr;
         g_object_get(gtk_widget_get_settings(GTK_WIDGET(w)), "gtk-application-prefer-dark-theme", &dark,
                      "gtk-theme-name", &theme, nullptr);
         const bool dark_name = theme && g_str_has_suffix(theme, "-dark");
         g_free(theme);
         return Json(dark || dark_name ? "dark" : "light");
       }},
      {"inner_size",
       [](GtkWindow* w) {
         int width = 0, height = 0;
         gtk_window_get_size(w, &width, &height);
         return size_json(width, height);
       }},
      {"outer_size",
       [](GtkWindow* w) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         if (!gdk) return size_json(0, 0);
         GdkRectangle frame;
         gdk_window_get_frame_extents(gdk, &frame);
         return size_json(frame.width, frame.height);
       }},
      {"inner_position",
       [](GtkWindow* w) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         int x = 0, y = 0;
         if (gdk) gdk_window_get_origin(gdk, &x, &y);
         return position_json(x, y);
       }},
      {"outer_position",
       [](GtkWindow* w) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         if (!gdk) return position_json(0, 0);
         GdkRectangle frame;
         gdk_window_get_frame_extents(gdk, &frame);
         return position_json(frame.x, frame.y);
       }},
      {"cursor_position",
       [](GtkWindow* w) {
         GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         int x = 0, y = 0;
         if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
         return position_json(x, y);
       }},
      {"current_monitor", [](GtkWindow* w) { return monitor_json(monitor_of(w)); }},
      {"primary_monitor",
       [](GtkWindow* w) {
         return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))));
       }},
      {"available_monitors",
       [](GtkWindow* w) {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         Json out = Json::array();
         for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
           out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         return out;
       }},
  };
  return table;
}

Result<void> run_setter(std::string_view command, GtkWindow* w, const Args& args) {
  if (command == "show") {
    gtk_widget_show(GTK_WIDGET(w));
  } else if (command == "center") {
    center(w);
  } else if (command == "set_focus") {
    gtk_window_present(w);
  } else if (command == "unminimize") {
    gtk_window_deiconify(w);
  } else if (command == "unmaximize") {
    gtk_window_unmaximize(w);
  } else if (command == "internal_toggle_maximize") {
    if (!is_fixed(w)) {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    }
  } else if (command == "set_fullscreen") {
    auto on = TRY(args.boolean("value"));
    if (on)
      gtk_window_fullscreen(w);
    else
      gtk_window_unfullscreen(w);
  } else if (command == "set_resizable") {
    auto on = TRY(args.boolean("value"));
    if (on) {
      drop_pending_fix(w);
      if (GtkWidget* child = content(w)) gtk_widget_set_size_request(child, -1, -1);
      gtk_window_set_resizable(w, TRUE);
    } else {
      fix_at(w, wanted_size(w));
    }
  } else if (command == "set_size") {
    auto size = size_value(args, args.value("value"));
    if (!size) return std::unexpected(size.error());
    if (size->width < 1 || size->height < 1) return std::unexpected(args.error("value", "the size must not be empty"));
    remember_size(w, *size);
    if (is_fixed(w)) {
      fix_at(w, *size);
    } else {
      gtk_window_resize(w, size->width, size->height);
      settle_size_later(w, *size);
    }
  } else if (command == "set_min_size") {
    GdkGeometry hints{};
    const Json& value = args.value("value");
    if (!value.is_null()) {
      auto size = TRY(size_value(args, value));
      hints.min_width = size.width;
      hints.min_height = size.height;
    }
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  } else if (command == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  } else {
    return std::unexpected(std::string("unknown"));
  }
  return {};
}

bool is_setter(std::string_view command) {
  static constexpr std::string_view setters[] = {"show",
                                                 "center",
                                                 "set_focus",
                                                 "unminimize",
                                                 "unmaximize",
                                                 "set_fullscreen",
                                                 "set_resizable",
                                                 "set_size",
                                                 "set_min_size",
                                                 "start_dragging",
                                                 "internal_toggle_maximize"};
  return std::find(std::begin(setters), std::end(setters), command) != std::end(setters);
}

}  // namespace

bool is_window_event(std::string_view event) {
  return event == kFocusChangedEvent || event == kResizedEvent || event == platform::webview::kDragEnterEvent ||
         event == platform::webview::kDragOverEvent || event == platform::webview::kDragDropEvent ||
         event == platform::webview::kDragLeaveEvent;
}

bool window_exists(std::string_view label) { return platform::webview::find_window(label) != nullptr; }

void deliver_window_events(std::string_view label, AppHandle* app) {
  GtkWindow* window = platform::webview::find_window(label);
  if (!window || !app || g_object_get_data(G_OBJECT(window), kEventsKey)) return;
  auto* sink = new EventSink{app, {}};
  gtk_window_get_size(window, &sink->last.width, &sink->last.height);
  g_object_set_data_full(G_OBJECT(window), kEventsKey, sink,
                         [](gpointer data) { delete static_cast<EventSink*>(data); });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), sink);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), sink);
  if (label == platform::webview::kMainWindowLabel) {
    platform::webview::forward_file_drops(
        platform::webview::main_web_view(),
        [app](std::string_view event, const Json& payload) { app->emit(event, payload); });
  }
}

bool WindowPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  const bool known = command == "get_all_windows" || command == "monitor_from_point" || is_setter(command) ||
                     getters().contains(command);
  if (!known) return false;
  Args args(inv, command);
  if (command == "get_all_windows") {
    Json labels = Json::array();
    if (window_exists(platform::webview::kMainWindowLabel)) labels.push_back(platform::webview::kMainWindowLabel);
    inv.reply.ok(std::move(labels));
    return true;
  }
  auto label = args.optional_string("label");
  if (!label) return inv.reply.err(label.error()), true;
  const std::string target = label->value_or(inv.window_label);
  GtkWindow* window = platform::webview::find_window(target);
  if (!window) return inv.reply.err("window not found"), true;
  deliver_window_events(target, inv.app);

  if (command == "monitor_from_point") {
    auto x = args.number("x");
    if (!x) return inv.reply.err(x.error()), true;
    auto y = args.number("y");
    if (!y) return inv.reply.err(y.error()), true;
    // Screen coordinates: anything past the int range is no point on a display.
    for (const auto& [key, v] : {std::pair{"x", *x}, std::pair{"y", *y}})
      if (!(v >= INT_MIN && v <= INT_MAX)) return inv.reply.err(args.error(key, "coordinate out of range")), true;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    inv.reply.ok(monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(*x), static_cast<int>(*y))));
    return true;
  }
  if (auto getter = getters().find(command); getter != getters().end()) {
    inv.reply.ok(getter->second(window));
    return true;
  }
  auto done = run_setter(command, window, args);
  if (!done)
    inv.reply.err(done.error());
  else
    inv.reply.ok(Json(nullptr));
  return true;
}

}  // namespace velquor::plugins::window
