#pragma once
// The application's main window: a GtkApplicationWindow labelled "main", titled
// "Velquor", holding the one web view of the page.
//
// A close request hides the window while a tray host shows the tray icon (the program lives
// on in the tray, which brings the window back); without a tray host it minimises the
// window, so that the task bar or the window list brings it back. Navigation away
// from the page's origin is refused (frames only load the origins the page policy lets it
// frame), and no new window or web view is ever opened.
#include <cstdint>
#include "utils/result.hpp"
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velquor::platform::webview {

class PageContext;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Velquor";

struct WindowGeometry {
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
};

// An RGBA image, 4 bytes per pixel, rows without padding.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct MainWindowOptions {
  GtkApplication* application = nullptr;
  PageContext* context = nullptr;
  WindowGeometry geometry;
  std::optional<WindowIcon> icon;
  // Runs with the new web view before it loads anything (the bridge attaches here).
  std::function<void(WebKitWebView*)> prepare_view;
  // The first address; by default the page's start address.
  std::optional<std::string> start_uri;
};

// Creates the main window, hidden, and starts loading the page. The web view is
// automation-controlled when the context allows automation. Fails when the options are
// incomplete, the icon's size does not match its bytes, or a main window exists already.
// Main thread only.
Result<GtkWindow*> create_main_window(const MainWindowOptions& options);

// Shows the window and asks for the keyboard focus.
void show_and_focus(GtkWindow* window);

// The window of that label, or null (none before creation). Main thread only.
GtkWindow* find_window(std::string_view label);
// The main window's web view, or null.
WebKitWebView* main_web_view();

// Whether a close request hides the window (a tray host shows the tray icon) or minimises it
// (none does, the default). When the tray host leaves while the main window is hidden, the
// window is shown minimised. Main thread only.
void set_close_hides(bool hides);

// Leaves the minimised state, shows and focuses the main window; nothing when there is
// none. Never fails. Main thread only.
void show_main_window();

}  // namespace velquor::platform::webview
