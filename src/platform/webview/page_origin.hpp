#pragma once
// Where the page comes from: the custom scheme that serves the embedded page, and (in
// development builds only) the front-end development server on the loopback interface.
#include <string>
#include <string_view>

namespace velquor::platform::webview {

// The scheme the page is served from, and its one origin.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
// Requests below this path of the page origin are bridge calls, not assets.
inline constexpr std::string_view kIpcPathPrefix = "/.ipc/";

// The development server (web/vite.config.ts listens there, and only there). A loopback
// address, not a name that could resolve elsewhere.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:5173";

#ifdef VELQUOR_DEVELOPMENT
inline constexpr bool kDevelopmentBuild = true;
#else
inline constexpr bool kDevelopmentBuild = false;
#endif

// True when `uri` is a document of the page's own origin (the development server's too in
// a development build). Compares the parsed scheme, host and port, never a prefix.
bool is_page_uri(std::string_view uri, bool development = kDevelopmentBuild);

// True when a new window asked for by a frame (a payment page's pop-up, a link with a
// target) may go to the system browser: an http or https address with a host and no user
// information, and not the page itself. Such windows never open inside the program, where
// they would reach the bridge.
bool opens_in_system_browser(std::string_view uri);

// The address the main window starts on: the development server in a development build,
// the embedded page otherwise.
std::string start_uri(bool development = kDevelopmentBuild);

}  // namespace velquor::platform::webview
