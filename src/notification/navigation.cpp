/*
 * Turns session links into an event for the page or a stored id. handle_notification_deep_link
 * parses the link, then reads page_ready and, if it is false, stores the id. on_deep_link_urls
 * passes it a batch of links and shows the main window for each accepted one.
 */
#include "notification/navigation.hpp"

#include <system_error>

#include "notification/session_link.hpp"
#include "platform/uri.hpp"
#include "utils/log.hpp"

namespace velquor::notification {
namespace {

constexpr std::string_view kTarget = "velquor::notification";

}  // namespace

Result<void> emit_notification_clicked(AppHandle& app, const std::string& session_id) {
  app.emit(kNotificationClickedEvent, Json(session_id));
  return {};
}

bool handle_notification_deep_link(AppHandle& app, const NavigationStateRef& state, const std::string& url) {
  const auto session_id = parse_session_link(url);
  if (!session_id) {
    log::warn(kTarget, "[notification] ignored invalid deep link");
    return false;
  }
  if (!state) {
    log::warn(kTarget, "[notification] navigation state is unavailable");
    return false;
  }
  bool ready = false;
  try {
    // Reading the flag and storing the id share one lock, so a thread that sets page_ready under
    // it cannot slip in between.
    std::lock_guard lock(state->mutex);
    ready = state->page_ready;
    if (!ready) state->pending_session_id = *session_id;
  } catch (const std::system_error& e) {
    log::warn(kTarget, "[notification] failed to lock navigation state: {}", e.what());
    return false;
  }
  if (!ready) return true;
  if (auto emitted = emit_notification_clicked(app, *session_id); !emitted) {
    log::warn(kTarget, "[notification] failed to emit navigation event: {}", emitted.error());
    return false;
  }
  return true;
}

void on_deep_link_urls(AppHandle& app, const NavigationStateRef& state, const std::vector<std::string>& urls) {
  // The whole batch is checked before any link is acted on, so a bad last element leaves no
  // earlier link handled.
  for (const auto& url : urls)
    if (!platform::is_absolute_uri(url)) return;
  for (const auto& url : urls)
    if (handle_notification_deep_link(app, state, url)) app.show_main_window();
}

}  // namespace velquor::notification
