#pragma once
// The program's windows as the page's window commands see them: state, geometry, monitors
// and the changes the page may ask for, in logical pixels. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace velquor::platform::window {

struct Size {
  int width = 0;
  int height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};

struct Monitor {
  std::string name;  // the model, "" when unknown
  Position position;
  Size size;
  Position work_position;  // the work area (without panels and docks)
  Size work_size;
  int scale_factor = 1;
};

// What a window reports once it is watched.
struct WindowEvents {
  std::function<void(Size inner)> resized;  // the inner size changed
  std::function<void(bool focused)> focus_changed;
};

// One window, by its label. A handle does not keep the window alive: use it within the call
// that found it.
class Window {
 public:
  static std::optional<Window> find(std::string_view label);

  bool is_fullscreen() const;
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_always_on_top() const;
  bool is_focused() const;
  bool is_visible() const;
  // False for a window the page fixed at its size, also while it still takes that size.
  bool is_resizable() const;
  bool is_closable() const;
  bool is_decorated() const;
  bool is_enabled() const;
  std::string title() const;
  int scale_factor() const;
  bool prefers_dark_theme() const;
  Size inner_size() const;
  Size outer_size() const;
  Position inner_position() const;
  Position outer_position() const;
  Position cursor_position() const;
  std::optional<Monitor> current_monitor() const;
  std::optional<Monitor> primary_monitor() const;
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> monitor_at(int x, int y) const;

  void show();
  // Centres the window (at the size it was last asked for) in its monitor's work area.
  void center();
  void focus();
  void unminimize();
  void unmaximize();
  // Maximises or restores; nothing for a window that cannot be resized.
  void toggle_maximize();
  void set_fullscreen(bool on);
  void set_resizable(bool on);
  // Asks for the inner size; the window is checked shortly after and asked again while the
  // window manager has not applied it.
  void set_size(Size size);
  // {0, 0} lifts the minimum.
  void set_min_size(Size size);
  // Starts moving the window with the pointer (its first button).
  void start_dragging();

  // Reports the window's changes from now on; a window is watched once (later calls do
  // nothing) and until it is gone. False when it was watched already.
  bool watch(WindowEvents events);

 private:
  explicit Window(GtkWindow* window) : window_(window) {}
  GtkWindow* window_;
};

}  // namespace velquor::platform::window
