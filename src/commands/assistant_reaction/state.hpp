#pragma once
#include "commands/locked_file.hpp"

namespace velquor::commands::assistant_reaction {

// The reaction store file.
using AssistantReactionState = LockedFile;

}  // namespace velquor::commands::assistant_reaction
