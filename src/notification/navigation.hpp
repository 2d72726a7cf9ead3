#pragma once
// Notification navigation: accepted session addresses (from a notification click, the
// program's command line or a second start) reach the page as the event
// "notification-clicked" with the session id, or wait as the pending id until the page
// says it is ready; each accepted address brings the main window forward.
#include <memory>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "invocation.hpp"
#include "notification/navigation_state.hpp"

namespace velquor::notification {

inline constexpr const char* kNotificationClickedEvent = "notification-clicked";

// The application's navigation state (null before start-up made it).
using NavigationStateRef = std::shared_ptr<NotificationNavigationState>;

// True when the address was accepted and delivered or kept as pending (the caller then
// shows the main window). A refused address logs "[notification] ignored invalid deep link".
bool handle_notification_deep_link(AppHandle& app, const NavigationStateRef& state, const std::string& url);

// Links that arrive while the program runs (the deep-link plugin's URL event). The whole
// event is dropped when any element is not an absolute URL; the main window is shown after
// each accepted link.
void on_deep_link_urls(AppHandle& app, const NavigationStateRef& state, const std::vector<std::string>& urls);

// Sends "notification-clicked" with the id as a JSON string.
Result<void> emit_notification_clicked(AppHandle& app, const std::string& session_id);

}  // namespace velquor::notification
