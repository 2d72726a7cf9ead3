#pragma once
#include "commands/locked_file.hpp"

namespace velquor::commands::session_title {

// The title store file.
using SessionTitleState = LockedFile;

}  // namespace velquor::commands::session_title
