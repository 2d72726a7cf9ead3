#include "notification/desktop_notifications.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "context/default_window_icon.hpp"
#include "notification/navigation.hpp"
#include "notification/session_link.hpp"
#include "platform/desktop_entry/desktop_file.hpp"
#include "platform/desktop_entry/integration.hpp"
#include "platform/folders.hpp"
#include "platform/notifications/png_encode.hpp"

namespace velquor::notification {

namespace fs = std::filesystem;
namespace pn = platform::notifications;

namespace {

std::atomic<std::uint64_t> g_next_notification{1};

}  // namespace

void install_desktop_notifications(AppHandle& app, std::shared_ptr<NotificationNavigationState> navigation,
                                   GApplication* gapp) {
  pn::set_sender_name(kApplicationName);
  AppHandle* handle = &app;
  pn::install_sender(gapp, [handle, navigation](const std::string& address) {
    if (handle_notification_deep_link(*handle, navigation, address)) handle->show_main_window();
  });
}

void uninstall_desktop_notifications() { pn::uninstall_sender(); }

Result<fs::path> notification_icon_path(std::string_view file_name) {
  const auto dir = platform::folders::notification_icon_dir();
  if (!dir) return std::unexpected(std::string("Could not determine the local application data directory"));
  return *dir / file_name;
}

namespace {

// The icon is built into the program: it is encoded once. The permission check refreshes the
// icon files on every call, on the main thread, while the page is still loading.
const Result<std::string>& notification_icon_png() {
  static const Result<std::string> png = [] {
    const auto icon = context::default_window_icon();
    return pn::encode_rgba_png(icon.width, icon.height, icon.rgba);
  }();
  return png;
}

}  // namespace

Result<void> write_notification_icon(const fs::path& path) {
  const auto& png = notification_icon_png();
  if (!png) return std::unexpected(png.error());
  if (!path.has_parent_path()) return std::unexpected(std::string("Invalid notification icon path"));
  TRY(platform::desktop_entry::write_if_changed(path, *png));
  return {};
}

Result<void> register_notification_identity() {
  auto icon = TRY(notification_icon_path(kEntryIconFile));
  if (auto written = write_notification_icon(icon); !written) return written;
  auto executable = TRY(platform::desktop_entry::current_executable());
  TRY(platform::desktop_entry::ensure_desktop_integration({executable, icon}));
  return {};
}

Result<pn::DesktopNotification> show_toast(const std::string& title, const std::string& body,
                                           const std::optional<std::string>& session_id) {
  TRY(register_notification_identity());
  auto icon = TRY(notification_icon_path(kToastIconFile));
  TRY(write_notification_icon(icon));

  pn::DesktopNotification notification;
  notification.title = title;
  notification.body = body;
  notification.icon = icon;
  if (session_id && is_valid_session_id(*session_id)) notification.open_target = session_launch_address(*session_id);
  // A freedesktop server that reads bodies as markup would otherwise render (and follow)
  // markup sent by the page; the GTK daemon takes plain text.
  auto servers = TRY(pn::inspect_notification_servers());
  if (!servers.gtk_daemon && !servers.freedesktop)
    return std::unexpected(std::string("No notification service answers on the session bus"));
  const auto& caps = servers.capabilities;
  if (!servers.gtk_daemon && std::find(caps.begin(), caps.end(), "body-markup") != caps.end())
    notification.body = escape_xml(body);
  return notification;
}

Result<void> show_notification(const std::string& title, const std::string& body,
                               const std::optional<std::string>& session_id) {
  auto notification = show_toast(title, body, session_id);
  if (!notification) return std::unexpected(notification.error());
  const std::string id = fmt::format("velquor-notification-{}", g_next_notification.fetch_add(1));
  return pn::send_through_sender(id, std::move(*notification), false);
}

Result<void> show_notifications_enabled_toast() {
  auto notification = show_toast(kApplicationName, "通知功能已启用", std::nullopt);
  if (!notification) return std::unexpected(notification.error());
  auto servers = TRY(pn::inspect_notification_servers());
  // GLib closes a freedesktop notification only once the server has told it its number, so
  // there the notice goes to the server directly; the other services withdraw by our id.
  if (!servers.gtk_daemon)
    return pn::flash_freedesktop_notification(notification->title, notification->body, kDesktopId);
  notification->low_priority = true;
  return pn::send_through_sender("velquor-notifications-enabled", std::move(*notification), true);
}

}  // namespace velquor::notification
