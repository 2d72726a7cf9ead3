#pragma once
// The shell's desktop notifications: a notification names the program, carries its icon
// and, for a session, the session's address as its default action, so a click brings the
// user to that session (through handle_notification_deep_link). Before each notification and
// each status check the program's notification identity (its desktop entry and icon file)
// is refreshed, so a removed or edited entry comes back.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"
#include "invocation.hpp"
#include "notification/navigation_state.hpp"
#include "platform/notifications/desktop_notifications.hpp"

typedef struct _GApplication GApplication;

namespace velquor::notification {

inline constexpr const char* kEntryIconFile = "notification-entry-icon-for-dock-transparent.png";
inline constexpr const char* kToastIconFile = "notification-toast-icon-for-dock-transparent.png";
inline constexpr const char* kDesktopId = "cn.velquor";
// The name every notification gives as its application's.
inline constexpr const char* kApplicationName = "Velquor";

// Makes `gapp` the sender of notifications, named kApplicationName, and routes notification
// clicks to the deep-link navigation (then shows the main window). Called once by the set-up
// step, on the main thread.
void install_desktop_notifications(AppHandle& app, std::shared_ptr<NotificationNavigationState> navigation,
                                   GApplication* gapp);
// Forgets the sender (tests, exit).
void uninstall_desktop_notifications();

// <notification icon folder>/<file name>; "Could not determine the local application data
// directory" when the folder is unknown.
Result<std::filesystem::path> notification_icon_path(std::string_view file_name);
// The program icon as a 256 x 256 RGBA PNG; written only when the file's bytes differ.
Result<void> write_notification_icon(const std::filesystem::path& path);
// The entry icon file and the desktop entry that names the program and its icon.
Result<void> register_notification_identity();

// What a notification of the program shows: identity refreshed, toast icon written, the
// session's address as the default action when the id is valid (else silently none), the
// body escaped when the notification server reads it as markup.
Result<platform::notifications::DesktopNotification> show_toast(const std::string& title, const std::string& body,
                                                                const std::optional<std::string>& session_id);

// show_toast, then sends it on the main thread. Any thread but the main one.
Result<void> show_notification(const std::string& title, const std::string& body,
                               const std::optional<std::string>& session_id);

// A notice "Velquor" / "通知功能已启用" shown without a banner and withdrawn at once.
Result<void> show_notifications_enabled_toast();

}  // namespace velquor::notification
