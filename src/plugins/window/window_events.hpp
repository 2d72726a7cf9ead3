#pragma once
// A window's focus and size changes, sent to the page as events:
//   "window://focus-changed"  payload true/false (the window became active / inactive)
//   "window://resized"        payload {width, height}: the new inner size, logical pixels
//   "window://drag-enter", "window://drag-over", "window://drag-drop", "window://drag-leave"
//                             files dragged onto the main window (platform/webview/file_drop.hpp)
// Delivery starts for a window the first time the page listens to one of these events or
// calls a window command on it. Main thread only.
#include <string>
#include <string_view>

#include "invocation.hpp"

namespace velquor::plugins::window {

inline constexpr std::string_view kFocusChangedEvent = "window://focus-changed";
inline constexpr std::string_view kResizedEvent = "window://resized";

bool is_window_event(std::string_view event);
bool window_exists(std::string_view label);
// Starts delivering the window's events through `app` (once per window; nothing when the
// window does not exist or there is no app).
void deliver_window_events(std::string_view label, AppHandle* app);

}  // namespace velquor::plugins::window
