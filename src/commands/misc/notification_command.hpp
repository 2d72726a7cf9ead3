#pragma once
#include "router.hpp"

namespace velquor::commands::misc {

// Shows a desktop notification (title, body, optional session id). A notification that
// cannot be shown is logged, not reported: the command answers null.
router::CommandResult send_desktop_notification(router::CommandCall& call);

// The work of one notification, on a blocking thread.
void show_notification_task(const std::string& title, const std::string& body,
                            const std::optional<std::string>& session_id);

// The page says it is ready for notification navigation: marks it so and hands over the
// pending session id (or null).
router::CommandResult notification_navigation_ready(router::CommandCall& call);

}  // namespace velquor::commands::misc
