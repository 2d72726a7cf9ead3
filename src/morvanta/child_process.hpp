#pragma once
// The engine's child process is the platform's (platform/process/child_process.hpp).
#include "platform/process/child_process.hpp"

namespace velquor::morvanta {

using platform::ChildProcess;
using platform::describe_exit_status;
using platform::ExitStatus;
using platform::UniqueFd;

}  // namespace velquor::morvanta
