#pragma once
// The page's reaction commands over the store of store.hpp.
#include "router.hpp"

namespace velquor::commands::assistant_reaction {

router::CommandResult assistant_reaction_list(router::CommandCall& call);
router::CommandResult assistant_reaction_set(router::CommandCall& call);
router::CommandResult assistant_reaction_clear(router::CommandCall& call);
router::CommandResult assistant_reaction_delete_session(router::CommandCall& call);

}  // namespace velquor::commands::assistant_reaction
