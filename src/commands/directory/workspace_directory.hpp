#pragma once
// Workspace folders: whether a chosen folder can be used, and opening a session's folder
// (or the managed session root) in the desktop's file manager.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"
#include "commands/morvanta/state.hpp"
#include "router.hpp"

namespace velquor::commands::directory {

// "available", "missing" or "permissionDenied"; never fails.
std::string workspace_directory_status(std::string_view path);

using FolderOpener = std::function<Result<void>(const std::string& path)>;

// The session's bound workspace folder, else its session directory; the managed root
// without a session id. The folder must exist; `open` gets it once no lock is held.
Result<void> open_workspace_directory(commands::morvanta::MorvantaState& state,
                                      const std::optional<std::string>& session_id, const FolderOpener& open);

router::CommandResult check_workspace_directory(router::CommandCall& call);
router::CommandResult open_workspace_directory(router::CommandCall& call);

}  // namespace velquor::commands::directory
