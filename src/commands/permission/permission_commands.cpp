/*
 * Answers the page's questions about system permissions by asking the platform layer and turning
 * most failures into a logged "not granted". The notification check is a chain that stops at the
 * first missing link, and both the overall check and the notification request run it. Only opening
 * a settings panel reports an error to the page.
 */
#include "commands/permission/permission_commands.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "notification/desktop_notifications.hpp"
#include "platform/notifications/desktop_notifications.hpp"
#include "platform/permissions/location.hpp"
#include "platform/permissions/settings_panel.hpp"
#include "utils/log.hpp"

namespace velquor::commands::permission {

namespace {

constexpr std::string_view kTarget = "velquor::commands::permission";
// The location agent may ask the user; a request that nobody answers ends after this.
constexpr auto kLocationRequestLimit = std::chrono::seconds(60);

// The outcome of the first confirmation notice of the process, kept for its whole life.
const Result<void>& confirmation_outcome() {
  // A failed outcome is kept as well: later checks report the same error without showing another
  // notice. Callers that arrive during the first attempt wait for it in call_once.
  static std::once_flag once;
  static Result<void> outcome;
  std::call_once(once, [] { outcome = notification::show_notifications_enabled_toast(); });
  return outcome;
}

}  // namespace

bool notification_status() {
  if (auto registered = notification::register_notification_identity(); !registered) {
    log::warn(kTarget, "[permission] failed to register notification identity: {}", registered.error());
    return false;
  }
  if (const auto& confirmed = confirmation_outcome(); !confirmed) {
    log::warn(kTarget, "[permission] failed to register notification sender: {}", confirmed.error());
    return false;
  }
  auto servers = platform::notifications::inspect_notification_servers();
  if (!servers) {
    log::warn(kTarget, "[permission] failed to check notification status: {}", servers.error());
    return false;
  }
  // Either kind of service is enough; only when both are absent is the answer no.
  if (!servers->gtk_daemon && !servers->freedesktop) return false;
  // When the desktop's setting yields no value, notifications count as enabled, because the steps
  // above have already succeeded.
  return platform::notifications::application_notifications_enabled(notification::kDesktopId).value_or(true);
}

bool location_status() {
  auto available = platform::permissions::location_available();
  if (!available) {
    log::warn(kTarget, "[permission] failed to check location status: {}", available.error());
    return false;
  }
  // False therefore stands both for a failed check and for a location service that is not
  // available; only the failure leaves a log line.
  return *available;
}

router::CommandResult check_permissions(router::CommandCall&) {
  // The first such check in a process can show the confirmation notice, so this query is not free
  // of visible effects.
  const bool notification = notification_status();
  const bool location = location_status();
  return Answer{OrderedJson{{"platform", "linux"},
                            {"full_disk_access", true},
                            {"screen_capture", true},
                            {"accessibility", true},
                            {"automation", true},
                            {"notification", notification},
                            {"location", location}}};
}

router::CommandResult request_notification_permission(router::CommandCall&) {
  // There is no separate request step: the status check itself registers the identity and sends
  // the first notice, so its result is the answer.
  return Answer{Json(notification_status())};
}

router::CommandResult open_permission_settings(router::CommandCall& call) {
  const std::string permission = call.text("permission");
  // Stays null only on the path that returns the error, so the call below gets one of the two
  // panel names.
  const char* panel = nullptr;
  if (permission == "notification")
    panel = "notifications";
  else if (permission == "location")
    panel = "location";
  else
    return std::unexpected(fmt::format("Unsupported Windows permission: {}", permission));
  TRY(platform::permissions::open_settings_panel(panel));
  return Answer{Json(nullptr)};
}

router::CommandResult request_location_permission(router::CommandCall&) {
  // Waits for the user's reply for up to the limit of 60 seconds. A failure is answered with
  // false, so the page sees it as a refusal and not as a command error.
  auto granted = platform::permissions::request_location_access(notification::kDesktopId, kLocationRequestLimit);
  if (!granted) {
    log::warn(kTarget, "[permission] location request failed: {}", granted.error());
    return Answer{Json(false)};
  }
  return Answer{Json(*granted)};
}

// Does nothing here, but answers null so that a page calling it gets a success.
router::CommandResult set_window_chrome_mode(router::CommandCall&) { return Answer{Json(nullptr)}; }

}  // namespace velquor::commands::permission
