#pragma once
// Where the page comes from: the custom scheme that serves the embedded page, and (in
// development builds only) the front-end dev server.
#include <string>
#include <string_view>

namespace velquor::platform::webview {

// The scheme the page is served from, and its one origin.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
// Requests below this path of the page origin are bridge calls, not assets.
inline constexpr std::string_view kIpcPathPrefix = "/.ipc/";

#ifdef VELQUOR_DEVELOPMENT
// Development builds load the page from the dev server.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:5173";
#endif

// True when `uri` is a document of the page's own origin (the dev server's too in
// development builds). Compares the parsed scheme, host and port, never a prefix.
bool is_page_uri(std::string_view uri);

// The address the main window starts on.
std::string start_uri();

}  // namespace velquor::platform::webview
