#pragma once
// The page's shell-settings commands: the API key and the two settings kept in the
// engine's config.toml, the managed directory root, and start at sign-in.
#include "router.hpp"

namespace velquor::commands::misc {

router::CommandResult velquor_set_api_key(router::CommandCall& call);
router::CommandResult get_managed_directory_root(router::CommandCall& call);
router::CommandResult get_quick_wake_shortcut(router::CommandCall& call);
router::CommandResult set_quick_wake_shortcut(router::CommandCall& call);
router::CommandResult get_auto_start(router::CommandCall& call);
router::CommandResult set_auto_start(router::CommandCall& call);
router::CommandResult autostart_enable(router::CommandCall& call);
router::CommandResult autostart_disable(router::CommandCall& call);
router::CommandResult autostart_is_enabled(router::CommandCall& call);

}  // namespace velquor::commands::misc
