#pragma once
// The window's web process: when it ends abnormally (a crash or the memory limit), the
// end is logged and reported through the crash-report client, and the page is loaded again
// in a new web process.
#include <string>

#include <webkit2/webkit2.h>

#include "crash_report/event.hpp"

namespace velquor::crash_report {

// "crashed", "exceeded the memory limit" or "was ended by the program".
std::string termination_text(WebKitWebProcessTerminationReason reason);
// The report of an abnormal end.
EventJson web_process_event(WebKitWebProcessTerminationReason reason, const std::string& uri);

// Watches the view's web process (main thread).
void watch_web_process(WebKitWebView* view);

}  // namespace velquor::crash_report
