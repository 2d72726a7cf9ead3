/*
 * Works out which folder a session belongs to and which one the engine runs in. Folders come from
 * the request, a listed item's JSON or the session_meta record of the rollout file, whose cwd is
 * kept in a cache in the state. resolve_runtime_directory tries these in a fixed order and ends at
 * a legacy directory under the session root. The two workspace functions go the other way, turning
 * a directory into the folder to show for it, or none when it is a managed one.
 */
#include "commands/morvanta/resolution.hpp"

#include <unistd.h>

#include "utils/result.hpp"
#include "commands/morvanta/common.hpp"
#include "commands/morvanta/listing_probes.hpp"
#include "commands/morvanta/rollout_lines.hpp"
#include "commands/morvanta/session_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/json/strict_reader.hpp"
#include "utils/text.hpp"

namespace velquor::commands::morvanta {
namespace {

std::optional<std::string> read_session_meta_cwd(const std::string& rollout_path) {
  const int fd = open_rollout_for_reading(rollout_path);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  (void)for_each_line(fd, [&](std::string_view line) {
    if (!velquor::utils::utf8::validate(line).valid) return LineStep::Continue;
    if (velquor::utils::trim_unicode(line).empty()) return LineStep::Continue;
    // Only a line that mentions the record type can be the one we look for.
    if (line.find("session_meta") == std::string_view::npos && line.find("\\u") == std::string_view::npos) {
      return LineStep::Continue;
    }
    auto value = json::parse_strict(line);
    if (!value || !value->is_object()) return LineStep::Continue;
    auto type = value->find("type");
    if (type == value->end() || !type->is_string() || *type != "session_meta") return LineStep::Continue;
    auto payload = value->find("payload");
    if (payload != value->end() && payload->is_object()) answer = trimmed_or_none(string_member(*payload, "cwd"));
    // The first session_meta record settles the answer even when its cwd is missing or blank;
    // later ones are not looked at.
    return LineStep::Stop;
  });
  ::close(fd);
  return answer;
}

}  // namespace

std::optional<std::string> rollout_session_cwd(MorvantaState& state, const std::string& rollout_path) {
  {
    // The lock covers only the lookup and, later, the insert, not the file read between them. Two
    // callers may therefore read the same file at once, and the later insert replaces the earlier.
    auto cache = state.session_cwd_cache.lock();
    if (auto it = cache->find(rollout_path); it != cache->end()) return it->second;
  }
  auto answer = read_session_meta_cwd(rollout_path);
  state.session_cwd_cache.lock()->insert_or_assign(rollout_path, answer);
  return answer;
}

std::optional<std::string> directory_from_item(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  for (const char* key : {"directory", "cwd", "workspacePath"}) {
    // The first key holding a string decides, even a blank one: {"directory": " ", "cwd": "/a"}
    // gives none, not "/a".
    if (auto text = string_member(item, key)) return trimmed_or_none(text);
  }
  auto workspace = item.find("workspace");
  if (workspace == item.end() || !workspace->is_object()) return std::nullopt;
  return trimmed_or_none(string_member(*workspace, "path"));
}

std::optional<std::string> bound_workspace_directory(const MorvantaState& state, const std::string& directory) {
  return bound_workspace_directory(SessionRootCheck(state.session_root), directory);
}

std::optional<std::string> bound_workspace_directory(const SessionRootCheck& root, const std::string& directory) {
  if (root.holds(directory) || looks_like_session_directory(directory)) {
    return std::nullopt;
  }
  return directory;
}

std::optional<std::string> workspace_of_directory(const MorvantaState& state, const std::string& directory) {
  return workspace_of_directory(SessionRootCheck(state.session_root), directory);
}

std::optional<std::string> workspace_of_directory(const SessionRootCheck& root, const std::string& directory) {
  if (root.holds(directory)) return std::nullopt;
  if (looks_like_session_directory(directory)) {
    fs::path path(directory);
    // A trailing slash leaves an empty last part: "/a/b/" first becomes "/a/b", so that its parent
    // is "/a" and not "/a/b" again.
    if (!path.has_filename()) path = path.parent_path();
    // A bare relative name has no parent, and the root is its own parent; neither names a
    // workspace.
    if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
    return path_text(path.parent_path());
  }
  return directory;
}

Result<RuntimeDirectory> resolve_runtime_directory(MorvantaState& state, const RuntimeDirectoryRequest& request) {
  std::optional<std::string> candidates[4];
  candidates[0] = trimmed_or_none(request.requested);
  if (request.item_directory) candidates[1] = *request.item_directory;
  // A set pointer to an empty optional means the caller looked and found no cwd, so the file is
  // not read again.
  if (request.rollout_cwd) {
    candidates[2] = *request.rollout_cwd;
  } else if (request.rollout_path) {
    candidates[2] = rollout_session_cwd(state, *request.rollout_path);
  }
  candidates[3] = trimmed_or_none(request.extra);
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    const std::string path = trimmed(*candidate);
    if (path.empty()) continue;
    if (request.listable ? (*request.listable)(path) : is_listable_directory(path)) {
      return RuntimeDirectory{path, false};
    }
  }
  // A blank path counts as absent and passes the choice to the next key.
  std::string key = trimmed(request.rollout_path.value_or(""));
  if (key.empty()) key = trimmed(request.fallback_key.value_or(""));
  if (key.empty()) key = "legacy-session";
  auto legacy = TRY(legacy_session_directory(state.session_root, key));
  return RuntimeDirectory{legacy, true};
}

}  // namespace velquor::commands::morvanta
