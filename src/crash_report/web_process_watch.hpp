#pragma once
// The window's web process: when it ends abnormally (a crash or the memory limit), the
// end is logged and reported through the crash-report client, and the page is loaded again
// in a new web process.
#include <string>

#include "crash_report/event.hpp"
#include "platform/webview/web_process.hpp"

namespace velquor::crash_report {

using platform::webview::WebProcessEnd;

// "crashed", "exceeded the memory limit" or "was ended by the program".
std::string termination_text(WebProcessEnd end);
// The report of an abnormal end.
EventJson web_process_event(WebProcessEnd end, const std::string& uri);

// The watch of platform::webview::watch_web_process: logs the end, reports an abnormal one
// and asks for the page again after it (main thread).
bool on_web_process_end(WebProcessEnd end, const std::string& uri);

}  // namespace velquor::crash_report
