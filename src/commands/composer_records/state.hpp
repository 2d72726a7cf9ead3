#pragma once
#include "commands/locked_file.hpp"

namespace velquor::commands::composer_records {

// The composer's record file.
using ComposerRecordsState = LockedFile;

}  // namespace velquor::commands::composer_records
