#pragma once
#include "router.hpp"

namespace velquor::commands::misc {

// Shows a desktop notification (title, body, optional session id). A notification that
// cannot be shown is logged, not reported: the command answers null.
router::CommandResult send_desktop_notification(router::CommandCall& call);

// The work of one notification, on a blocking thread.
void show_notification_task(const std::string& title, const std::string& body,
                            const std::optional<std::string>& session_id);

}  // namespace velquor::commands::misc
