#pragma once
// The end of a web view's web process, as the rest of the program sees it.
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace velquor::platform::webview {

enum class WebProcessEnd { Crashed, ExceededMemoryLimit, EndedByProgram };

// Called with how the process ended and the page's address then; true loads the page again
// in a new web process.
using WebProcessEnded = std::function<bool(WebProcessEnd end, const std::string& uri)>;

// Watches the view's web process for as long as the view lives (main thread).
void watch_web_process(WebKitWebView* view, WebProcessEnded ended);

}  // namespace velquor::platform::webview
