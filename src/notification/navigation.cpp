#include "notification/navigation.hpp"

#include <glib.h>

#include <system_error>

#include "notification/session_link.hpp"
#include "utils/log.hpp"

namespace velquor::notification {
namespace {

constexpr std::string_view kTarget = "velquor::notification";

}  // namespace

Result<void> emit_notification_clicked(AppHandle& app, const std::string& session_id) {
  app.emit(kNotificationClickedEvent, Json(session_id));
  return {};
}

bool handle_notification_deep_link(AppHandle& app, const std::string& url) {
  const auto session_id = parse_session_link(url);
  if (!session_id) {
    log::warn(kTarget, "[notification] ignored invalid deep link");
    return false;
  }
  auto state = app.states().navigation;
  if (!state) {
    log::warn(kTarget, "[notification] navigation state is unavailable");
    return false;
  }
  bool ready = false;
  try {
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

void on_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls)
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
  for (const auto& url : urls)
    if (handle_notification_deep_link(app, url)) app.show_main_window();
}

router::CommandResult notification_navigation_ready(router::CommandCall& call) {
  auto& state = *call.states().navigation;
  std::optional<std::string> pending;
  try {
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    pending = std::exchange(state.pending_session_id, std::nullopt);
  } catch (const std::system_error& e) {
    log::warn(kTarget, "[notification] failed to lock navigation state: {}", e.what());
    return Answer{Json(nullptr)};
  }
  return Answer{pending ? Json(*pending) : Json(nullptr)};
}

}  // namespace velquor::notification
