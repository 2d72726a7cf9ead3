#include "notification/desktop_notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "context/default_window_icon.hpp"
#include "notification/navigation.hpp"
#include "notification/session_link.hpp"
#include "platform/desktop_entry/desktop_file.hpp"
#include "platform/desktop_entry/integration.hpp"
#include "platform/folders.hpp"
#include "platform/notifications/png_encode.hpp"
#include "runtime/main_thread.hpp"

namespace velquor::notification {

namespace fs = std::filesystem;
namespace pn = platform::notifications;

namespace {

constexpr auto kMainThreadLimit = std::chrono::seconds(10);

std::mutex g_sender_mutex;
GApplication* g_sender = nullptr;  // a strong reference while installed
std::atomic<std::uint64_t> g_next_notification{1};

GApplication* sender() {
  std::lock_guard lock(g_sender_mutex);
  return g_sender != nullptr ? G_APPLICATION(g_object_ref(g_sender)) : nullptr;
}

// Runs `work` on the main thread and waits for it (directly when already there).
Result<void> on_main_thread(std::function<Result<void>()> work) {
  if (runtime::on_main_thread()) return work();
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto result = done->get_future();
  runtime::post_to_main([done, work = std::move(work)] { done->set_value(work()); });
  if (result.wait_for(kMainThreadLimit) != std::future_status::ready)
    return std::unexpected(std::string("the main loop did not take the notification"));
  return result.get();
}

Result<void> send_on_main(const std::string& id, pn::DesktopNotification notification, bool withdraw_at_once) {
  return on_main_thread([id, notification = std::move(notification), withdraw_at_once]() -> Result<void> {
    GApplication* app = sender();
    if (app == nullptr) return std::unexpected(std::string("desktop notifications are not set up"));
    Result<void> outcome;
    if (!g_application_get_is_registered(app) || g_application_get_dbus_connection(app) == nullptr) {
      outcome = std::unexpected(std::string("desktop notifications need a session bus"));
    } else {
      pn::send(app, id, notification);
      if (withdraw_at_once) pn::withdraw(app, id);
    }
    g_object_unref(app);
    return outcome;
  });
}

}  // namespace

void install_desktop_notifications(AppHandle& app, GApplication* gapp) {
  {
    std::lock_guard lock(g_sender_mutex);
    if (g_sender != nullptr) g_object_unref(g_sender);
    g_sender = G_APPLICATION(g_object_ref(gapp));
  }
  AppHandle* handle = &app;
  pn::install_open_action(gapp, [handle](const std::string& address) {
    if (handle_notification_deep_link(*handle, address)) handle->show_main_window();
  });
}

void uninstall_desktop_notifications() {
  std::lock_guard lock(g_sender_mutex);
  if (g_sender != nullptr) g_object_unref(g_sender);
  g_sender = nullptr;
}

Result<fs::path> notification_icon_path(std::string_view file_name) {
  const auto dir = platform::folders::notification_icon_dir();
  if (!dir) return std::unexpected(std::string("Could not determine the local application data directory"));
  return *dir / file_name;
}

Result<void> write_notification_icon(const fs::path& path) {
  const auto icon = context::default_window_icon();
  auto png = TRY(pn::encode_rgba_png(icon.width, icon.height, icon.rgba));
  if (!path.has_parent_path()) return std::unexpected(std::string("Invalid notification icon path"));
  TRY(platform::desktop_entry::write_if_changed(path, png));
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
  return send_on_main(id, std::move(*notification), false);
}

Result<void> show_notifications_enabled_toast() {
  auto notification = show_toast("Velquor", "通知功能已启用", std::nullopt);
  if (!notification) return std::unexpected(notification.error());
  auto servers = TRY(pn::inspect_notification_servers());
  // GLib closes a freedesktop notification only once the server has told it its number, so
  // there the notice goes to the server directly; the other services withdraw by our id.
  if (!servers.gtk_daemon)
    return pn::flash_freedesktop_notification(notification->title, notification->body, kDesktopId);
  notification->low_priority = true;
  return send_on_main("velquor-notifications-enabled", std::move(*notification), true);
}

}  // namespace velquor::notification
