#include "platform/window/window.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/webview/main_window.hpp"

namespace velquor::platform::window {
namespace {

constexpr const char* kRequestedSizeKey = "velquor-requested-size";
constexpr const char* kEventsKey = "velquor-window-events";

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
  g_autoptr(GtkWindow) window = static_cast<GtkWindow*>(g_weak_ref_get(&check->window));
  if (!window) return G_SOURCE_REMOVE;
  bool again = false;
  const auto* wanted = static_cast<Size*>(g_object_get_data(G_OBJECT(window), kRequestedSizeKey));
  const bool same_request = wanted && wanted->width == check->size.width && wanted->height == check->size.height;
  const bool free = (window_state(window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  // Before the window is shown GTK reports the size it will ask for, not the one it gets:
  // the check waits for the window to be on screen.
  if (same_request && !gtk_widget_get_mapped(GTK_WIDGET(window)) && check->unmapped_checks_left-- > 0)
    return G_SOURCE_CONTINUE;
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
// The content's natural size counts too: the page's view gives none beyond its size request.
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

// A move can be dropped like a size request (see kSettleCheckMs), for one while the window
// manager applies the window's new resizability: a window that has not left the place it was
// moved from is moved again. One that went elsewhere (the person dragged it, the window
// manager placed it) is left there. Each move gets its own id; a later one ends the checks of
// an earlier one.
constexpr const char* kPlacementKey = "velquor-placement";

struct Placement {
  Position from;
  Position to;
  unsigned id = 0;
};

struct PlaceCheck {
  GWeakRef window;
  unsigned id = 0;
  int attempts_left = kSettleAttempts;
  int unmapped_checks_left = kUnmappedChecks;
};

// The window with its frame, on screen; all zero before it is realised.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_frame_extents(gdk, &frame);
  return frame;
}

Position frame_position(GtkWindow* window) {
  const GdkRectangle frame = frame_of(window);
  return {frame.x, frame.y};
}

gboolean settle_place(gpointer data) {
  auto* check = static_cast<PlaceCheck*>(data);
  g_autoptr(GtkWindow) window = static_cast<GtkWindow*>(g_weak_ref_get(&check->window));
  if (!window) return G_SOURCE_REMOVE;
  const auto* placement = static_cast<Placement*>(g_object_get_data(G_OBJECT(window), kPlacementKey));
  if (!placement || placement->id != check->id) return G_SOURCE_REMOVE;
  if (!gtk_widget_get_mapped(GTK_WIDGET(window)) && check->unmapped_checks_left-- > 0) return G_SOURCE_CONTINUE;
  // The window is still taking the size it is to be fixed at: the change of its resizability
  // that follows can drop a move too, so the checks count from there.
  if (pending_fix(window)) return G_SOURCE_CONTINUE;
  const bool free = (window_state(window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  const Position at = frame_position(window);
  const bool unmoved = at.x == placement->from.x && at.y == placement->from.y;
  if (free && unmoved && check->attempts_left-- > 0) {
    gtk_window_move(window, placement->to.x, placement->to.y);
    return G_SOURCE_CONTINUE;
  }
  g_object_set_data(G_OBJECT(window), kPlacementKey, nullptr);
  return G_SOURCE_REMOVE;
}

void settle_place_later(GtkWindow* window, Position to) {
  static unsigned last_id = 0;
  g_object_set_data(G_OBJECT(window), kPlacementKey, nullptr);
  const Position from = frame_position(window);
  if (from.x == to.x && from.y == to.y) return;
  auto* placement = new Placement{from, to, ++last_id};
  g_object_set_data_full(G_OBJECT(window), kPlacementKey, placement,
                         [](gpointer data) { delete static_cast<Placement*>(data); });
  auto* check = new PlaceCheck{{}, placement->id};
  g_weak_ref_init(&check->window, window);
  g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleCheckMs, settle_place, check, [](gpointer data) {
    auto* c = static_cast<PlaceCheck*>(data);
    g_weak_ref_clear(&c->window);
    delete c;
  });
}

std::optional<Monitor> monitor_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "", {geometry.x, geometry.y},  {geometry.width, geometry.height},
                 {work.x, work.y},   {work.width, work.height}, gdk_monitor_get_scale_factor(monitor)};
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
    // The frame and the window's size as the display server has them now: the size GTK
    // reports lags behind a resize it has not been told of yet, and the frame of the new
    // size less the old, larger size would leave no room for the decorations.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int current_width = 0, current_height = 0;
    gdk_window_get_geometry(gdk, nullptr, nullptr, &current_width, &current_height);
    extra_width = std::max(0, frame.width - current_width);
    extra_height = std::max(0, frame.height - current_height);
  }
  const int x = work.x + std::max(0, (work.width - size.width - extra_width) / 2);
  const int y = work.y + std::max(0, (work.height - size.height - extra_height) / 2);
  gtk_window_move(window, x, y);
  settle_place_later(window, {x, y});
}

struct EventSink {
  WindowEvents events;
  Size last;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* sink = static_cast<EventSink*>(data);
  Size now;
  gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
  if (now.width != sink->last.width || now.height != sink->last.height) {
    sink->last = now;
    if (sink->events.resized) sink->events.resized(now);
  }
  return FALSE;
}

void on_active(GObject* object, GParamSpec*, gpointer data) {
  auto* sink = static_cast<EventSink*>(data);
  if (sink->events.focus_changed) sink->events.focus_changed(gtk_window_is_active(GTK_WINDOW(object)) == TRUE);
}

Position pointer_position(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  Position at;
  if (pointer) gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
  return at;
}

}  // namespace

std::optional<Window> Window::find(std::string_view label) {
  GtkWindow* window = webview::find_window(label);
  if (!window) return std::nullopt;
  return Window(window);
}

bool Window::is_fullscreen() const { return (window_state(window_) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool Window::is_maximized() const { return gtk_window_is_maximized(window_) == TRUE; }
bool Window::is_minimized() const { return (window_state(window_) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool Window::is_always_on_top() const { return (window_state(window_) & GDK_WINDOW_STATE_ABOVE) != 0; }
bool Window::is_focused() const { return gtk_window_is_active(window_) == TRUE; }
bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) == TRUE; }
bool Window::is_resizable() const { return !is_fixed(window_); }
bool Window::is_closable() const { return gtk_window_get_deletable(window_) == TRUE; }
bool Window::is_decorated() const { return gtk_window_get_decorated(window_) == TRUE; }
bool Window::is_enabled() const { return gtk_widget_get_sensitive(GTK_WIDGET(window_)) == TRUE; }

std::string Window::title() const {
  const char* t = gtk_window_get_title(window_);
  return t ? t : "";
}

int Window::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

bool Window::prefers_dark_theme() const {
  gboolean dark = FALSE;
  g_autofree gchar* theme = nullptr;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-application-prefer-dark-theme", &dark,
               "gtk-theme-name", &theme, nullptr);
  const bool dark_name = theme && g_str_has_suffix(theme, "-dark");
  return dark || dark_name;
}

Size Window::inner_size() const {
  Size size;
  gtk_window_get_size(window_, &size.width, &size.height);
  return size;
}

Size Window::outer_size() const {
  const GdkRectangle frame = frame_of(window_);
  return {frame.width, frame.height};
}

Position Window::inner_position() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  Position at;
  if (gdk) gdk_window_get_origin(gdk, &at.x, &at.y);
  return at;
}

Position Window::outer_position() const {
  const GdkRectangle frame = frame_of(window_);
  return {frame.x, frame.y};
}

Position Window::cursor_position() const { return pointer_position(window_); }

std::optional<Monitor> Window::current_monitor() const { return monitor_of(monitor_of(window_)); }

std::optional<Monitor> Window::primary_monitor() const {
  return monitor_of(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_))));
}

std::vector<Monitor> Window::monitors() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<Monitor> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (auto monitor = monitor_of(gdk_display_get_monitor(display, i))) out.push_back(std::move(*monitor));
  return out;
}

std::optional<Monitor> Window::monitor_at(int x, int y) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  return monitor_of(gdk_display_get_monitor_at_point(display, x, y));
}

void Window::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void Window::center() { window::center(window_); }
void Window::focus() { gtk_window_present(window_); }
void Window::unminimize() { gtk_window_deiconify(window_); }
void Window::unmaximize() { gtk_window_unmaximize(window_); }

void Window::toggle_maximize() {
  if (is_fixed(window_)) return;
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

void Window::set_fullscreen(bool on) {
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
}

void Window::set_resizable(bool on) {
  if (on) {
    drop_pending_fix(window_);
    if (GtkWidget* child = content(window_)) gtk_widget_set_size_request(child, -1, -1);
    gtk_window_set_resizable(window_, TRUE);
  } else {
    fix_at(window_, wanted_size(window_));
  }
}

void Window::set_size(Size size) {
  remember_size(window_, size);
  if (is_fixed(window_)) {
    fix_at(window_, size);
  } else {
    gtk_window_resize(window_, size.width, size.height);
    settle_size_later(window_, size);
  }
}

void Window::set_min_size(Size size) {
  GdkGeometry hints{};
  hints.min_width = size.width;
  hints.min_height = size.height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void Window::start_dragging() {
  const Position at = pointer_position(window_);
  gtk_window_begin_move_drag(window_, 1, at.x, at.y, GDK_CURRENT_TIME);
}

bool Window::watch(WindowEvents events) {
  if (g_object_get_data(G_OBJECT(window_), kEventsKey)) return false;
  auto* sink = new EventSink{std::move(events), {}};
  gtk_window_get_size(window_, &sink->last.width, &sink->last.height);
  g_object_set_data_full(G_OBJECT(window_), kEventsKey, sink,
                         [](gpointer data) { delete static_cast<EventSink*>(data); });
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), sink);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), sink);
  return true;
}

}  // namespace velquor::platform::window
