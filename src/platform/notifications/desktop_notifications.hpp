#pragma once
// Desktop notifications through the application's GApplication (GNotification): GLib hands
// them to the desktop's notification service (the GTK notification daemon, the portal or a
// freedesktop notification server). A notification's default action is an application
// action, so a click reaches the running program; with the D-Bus-activatable desktop entry
// the desktop may also start a closed program for it.
//
// send/withdraw/install_open_action belong to the main thread; the rest may run anywhere.
#include "utils/result.hpp"
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GApplication GApplication;

namespace velquor::platform::notifications {

// The application action "app.open-session" (text parameter: the address to open).
inline constexpr const char* kOpenAction = "open-session";

struct DesktopNotification {
  std::string title;
  std::string body;
  // Target of the default action (a click); none: no action.
  std::optional<std::string> open_target;
  std::optional<std::filesystem::path> icon;
  bool low_priority = false;
};

void send(GApplication* app, const std::string& id, const DesktopNotification& notification);
void withdraw(GApplication* app, const std::string& id);
void install_open_action(GApplication* app, std::function<void(const std::string& target)> on_open);

// The application notifications go out through: `app` (a reference of its own is kept)
// becomes the sender and a click on a notification runs `on_open` with its target. Main
// thread.
void install_sender(GApplication* app, std::function<void(const std::string& target)> on_open);
// Forgets the sender.
void uninstall_sender();
// The application name the notifications give (GLib's application name; until it is set,
// GLib gives the program's file name). Main thread.
void set_sender_name(const std::string& name);
// Sends the notification through the sender, then withdraws it at once when asked; from any
// thread (the work runs on the main thread, waited for at most ten seconds). Errors: "desktop
// notifications are not set up", "desktop notifications need a session bus", "the main loop
// did not take the notification".
Result<void> send_through_sender(const std::string& id, DesktopNotification notification, bool withdraw_at_once);

// Who serves notifications on the session bus.
struct NotificationServers {
  bool gtk_daemon = false;                // org.gtk.Notifications (GLib prefers it)
  bool freedesktop = false;               // org.freedesktop.Notifications, running or activatable
  std::vector<std::string> capabilities;  // of the freedesktop server, when it answered
};
// Error: no session bus, or the bus did not answer.
Result<NotificationServers> inspect_notification_servers();

// The desktop's own switch for this application's notifications (GNOME's per-application
// "enable"); none when the desktop has no such setting.
std::optional<bool> application_notifications_enabled(std::string_view desktop_id);

// A freedesktop notification that the server shows without a banner and that is closed at
// once (transient, low urgency): makes the desktop list the application as a sender.
Result<void> flash_freedesktop_notification(std::string_view title, std::string_view body, std::string_view desktop_id);

}  // namespace velquor::platform::notifications
