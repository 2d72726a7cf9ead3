#pragma once
// The file tree and previews of a workspace: one level of a folder below the workspace, and
// one file's content as text or a binary marker. Every target must resolve (links, "." and
// "..") to a place inside the workspace's own canonical path.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"
#include "router.hpp"

namespace velquor::commands::directory {

using OrderedJson = nlohmann::ordered_json;

// The largest file a preview reads; a larger one is refused before anything is read.
inline constexpr std::uint64_t kMaxPreviewBytes = 16 * 1024 * 1024;
inline constexpr const char* kTooLargeToPreview = "File is too large to preview";
inline constexpr const char* kBinaryMarker = "[Binary file]";

// [{name, path, type, ignored}], directories first; `path` empty lists the workspace itself.
// A target that does not exist gives an empty list.
Result<OrderedJson> list_workspace_directory(const std::string& directory, const std::string& path);

// {type: "text" | "binary", content}.
Result<OrderedJson> read_workspace_file(const std::string& directory, const std::string& path);

// True for the names the file tree marks as ignored (dot names and a fixed set).
bool is_ignored_name(const std::string& name);

router::CommandResult directory_file_list(router::CommandCall& call);
router::CommandResult directory_file_read(router::CommandCall& call);

}  // namespace velquor::commands::directory
