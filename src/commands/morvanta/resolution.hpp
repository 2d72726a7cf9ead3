#pragma once
// How a session's directories are found: the runtime directory given to the engine, the
// folder the session is bound to, and the cwd recorded in its rollout file.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "commands/morvanta/session_dirs.hpp"
#include "commands/morvanta/state.hpp"

namespace velquor::commands::morvanta {

struct RuntimeDirectory {
  std::string directory;
  bool used_legacy = false;
};

// The cwd of the first session_meta record of the rollout file (trimmed, blank = none),
// cached per path text (negative answers too).
std::optional<std::string> rollout_session_cwd(MorvantaState& state, const std::string& rollout_path);

// The first string member of "directory", "cwd", "workspacePath" (trimmed; blank = none),
// else the string "path" of a "workspace" object.
std::optional<std::string> directory_from_item(const nlohmann::json& item);

// None when the directory lies under the managed root or looks like a session directory;
// otherwise the directory as given.
std::optional<std::string> bound_workspace_directory(const MorvantaState& state, const std::string& directory);
std::optional<std::string> bound_workspace_directory(const SessionRootCheck& root, const std::string& directory);

// None under the managed root; the parent of a session directory; otherwise the directory.
std::optional<std::string> workspace_of_directory(const MorvantaState& state, const std::string& directory);
std::optional<std::string> workspace_of_directory(const SessionRootCheck& root, const std::string& directory);

struct RuntimeDirectoryRequest {
  std::optional<std::string> rollout_path;
  std::optional<std::string> fallback_key;
  std::optional<std::string> requested;
  std::optional<std::string> extra;
  // The directory a listed item names (as directory_from_item reads it); unset: none.
  const std::optional<std::string>* item_directory = nullptr;
  // The cwd the rollout file records, when the caller already read it; unset: read it now.
  const std::optional<std::string>* rollout_cwd = nullptr;
  // Whether a folder can be listed, when the caller already looked; unset: look now.
  const std::function<bool(const std::string&)>* listable = nullptr;
};

// The first candidate (requested, item, rollout cwd, extra) that is an existing directory
// that can be listed; otherwise the legacy directory of the rollout path (else the
// fallback key, else "legacy-session").
Result<RuntimeDirectory> resolve_runtime_directory(MorvantaState& state, const RuntimeDirectoryRequest& request);

}  // namespace velquor::commands::morvanta
