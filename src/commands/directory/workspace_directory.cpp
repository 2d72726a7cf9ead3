/*
 * Tells whether a folder can be used as a workspace, and opens a session's folder through an
 * opener passed in as a function. The status check really opens the folder, while opening looks
 * the path up in the session maps under their locks and hands it on after releasing them.
 */
#include "commands/directory/workspace_directory.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "platform/folder_opener/folder_opener.hpp"

namespace velquor::commands::directory {

std::string workspace_directory_status(std::string_view path) {
  const std::string trimmed = commands::morvanta::trimmed(path);
  if (trimmed.empty()) return "missing";
  struct stat info {};
  if (::stat(trimmed.c_str(), &info) != 0) return errno == EACCES || errno == EPERM ? "permissionDenied" : "missing";
  // A file at this path is reported as "missing", since there is no folder there to use.
  if (!S_ISDIR(info.st_mode)) return "missing";
  // stat succeeds without read permission on the folder itself, so only opening it shows whether
  // it can be listed.
  DIR* listing = ::opendir(trimmed.c_str());
  // The folder may have vanished or been replaced since stat.
  if (listing == nullptr) return errno == ENOENT || errno == ENOTDIR ? "missing" : "permissionDenied";
  ::closedir(listing);
  return "available";
}

Result<void> open_workspace_directory(commands::morvanta::MorvantaState& state,
                                      const std::optional<std::string>& session_id, const FolderOpener& open) {
  std::string folder;
  {
    // Code that holds both locks must take them in one order, or two threads could block each
    // other. Both are released at the end of this block, before `open` runs.
    auto workspaces = state.workspace_dirs->lock();
    auto runtimes = state.runtime_dirs->lock();
    if (!session_id) {
      folder = commands::morvanta::path_text(state.session_root);
    } else if (auto bound = workspaces->find(*session_id); bound != workspaces->end()) {
      folder = bound->second;
    } else if (auto own = runtimes->find(*session_id); own != runtimes->end()) {
      folder = own->second;
    } else {
      return std::unexpected(std::string("Workspace session not found"));
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(std::string("Workspace directory does not exist"));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string("Workspace path is not a directory"));
  }
  return open(folder);
}

router::CommandResult check_workspace_directory(router::CommandCall& call) {
  return Answer(Json(workspace_directory_status(call.text("path"))));
}

router::CommandResult open_workspace_directory(router::CommandCall& call) {
  TRY(open_workspace_directory(*call.states().morvanta, call.optional_text("sessionId"),
                               platform::open_folder_in_file_manager));
  return Answer(Json(nullptr));
}

}  // namespace velquor::commands::directory
