#pragma once
// The page's commands over the composer's record file of store.hpp.
#include "router.hpp"

namespace velquor::commands::composer_records {

router::CommandResult composer_records_read(router::CommandCall& call);
router::CommandResult composer_records_write(router::CommandCall& call);

}  // namespace velquor::commands::composer_records
