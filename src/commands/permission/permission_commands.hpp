#pragma once
// The settings view's permission commands: which system permissions the program has
// (notifications and location are checked, the others are always granted on this
// platform), requests for them, and the desktop's settings panels.
#include <string>

#include "router.hpp"

namespace velquor::commands::permission {

// True when the program may show notifications: its identity is registered, the
// once-per-process confirmation notice went out, a notification service answers and the
// desktop has not switched the program's notifications off.
bool notification_status();
// True when the location service is reachable and switched on.
bool location_status();

router::CommandResult check_permissions(router::CommandCall& call);
router::CommandResult request_notification_permission(router::CommandCall& call);
router::CommandResult open_permission_settings(router::CommandCall& call);
router::CommandResult request_location_permission(router::CommandCall& call);
router::CommandResult set_window_chrome_mode(router::CommandCall& call);

}  // namespace velquor::commands::permission
