/*
 * Shows desktop notifications for the page and hands it the session id that waits for navigation.
 * A send does its work on a blocking thread while the command waits on a promise, so the answer
 * comes after the attempt has ended. The navigation command works on shared state whose mutex
 * guards both the ready flag and the pending id.
 */
#include "commands/misc/notification_command.hpp"

#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "notification/desktop_notifications.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"

namespace velquor::commands::misc {

void show_notification_task(const std::string& title, const std::string& body,
                            const std::optional<std::string>& session_id) {
  if (auto shown = notification::show_notification(title, body, session_id); !shown)
    log::warn("velquor::commands::misc", "[notification] failed to send desktop notification: {}", shown.error());
}

router::CommandResult send_desktop_notification(router::CommandCall& call) {
  // A promise cannot be copied, so the closure holds it through a shared pointer, which also keeps
  // it alive until set_value has returned, even if the waiter has already gone on.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The captures take the texts out of the call before the task starts, so the task itself never
  // touches the call.
  runtime::spawn_blocking(
      [done, title = call.text("title"), body = call.text("body"), session_id = call.optional_text("sessionId")] {
        show_notification_task(title, body, session_id);
        done->set_value();
      });
  finished.wait();
  return Answer{Json(nullptr)};
}

namespace {
constexpr std::string_view kNavigationTarget = "velquor::notification";
}  // namespace

router::CommandResult notification_navigation_ready(router::CommandCall& call) {
  auto& state = *call.states().navigation;
  std::optional<std::string> pending;
  try {
    // One lock covers both steps, so no other holder of the mutex sees the flag set with the old
    // id still in place. The exchange empties the slot: a second call gets null unless a new id
    // was stored in between.
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    pending = std::exchange(state.pending_session_id, std::nullopt);
  } catch (const std::system_error& e) {
    log::warn(kNavigationTarget, "[notification] failed to lock navigation state: {}", e.what());
    return Answer{Json(nullptr)};
  }
  return Answer{pending ? Json(*pending) : Json(nullptr)};
}

}  // namespace velquor::commands::misc
