#include "commands/misc/notification_command.hpp"

#include <future>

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
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  runtime::spawn_blocking(
      [done, title = call.text("title"), body = call.text("body"), session_id = call.optional_text("sessionId")] {
        show_notification_task(title, body, session_id);
        done->set_value();
      });
  finished.wait();
  return Answer{Json(nullptr)};
}

}  // namespace velquor::commands::misc
