#pragma once
// Files dragged onto the web view. A drop inside the page carries no file paths, so the
// view's own drag-and-drop signals take a drag of files (text/uri-list) and forward it:
//   "window://drag-enter"  {paths: [], position}  the first motion of a drag of files over the view
//   "window://drag-over"   {position}          each further motion
//   "window://drag-drop"   {paths, position}   the drop, with the local paths
//   "window://drag-leave"  null                the drag left the view or was cancelled
// Positions are physical pixels relative to the view ({x, y}); the page divides them by the
// window's scale factor. Dropped paths are admitted to the asset scope, as picked ones are.
// A drag of anything else than files is left to the page. Main thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace velquor::platform::webview {

inline constexpr std::string_view kDragEnterEvent = "window://drag-enter";
inline constexpr std::string_view kDragOverEvent = "window://drag-over";
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "window://drag-leave";

using DropEventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Starts forwarding (once per view; later calls change nothing).
void forward_file_drops(WebKitWebView* view, DropEventSink sink);

// The local paths of a text/uri-list: file:// URIs only, each decoded; others are skipped.
std::vector<std::string> local_paths_of_uri_list(const std::vector<std::string>& uris);

}  // namespace velquor::platform::webview
