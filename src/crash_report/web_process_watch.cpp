#include "crash_report/web_process_watch.hpp"

#include "crash_report/reporter.hpp"
#include "utils/log.hpp"

namespace velquor::crash_report {
namespace {

constexpr const char* kTarget = "velquor::crash_report";

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string page = uri ? uri : "";
  log::error(kTarget, "[crash-report] the web process {}, page={}", termination_text(reason), page);
  // The program itself ended it: nothing to report or restore.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  Reporter::global().send_later(web_process_event(reason, page));
  webkit_web_view_reload(view);
}

}  // namespace

std::string termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended";
}

EventJson web_process_event(WebKitWebProcessTerminationReason reason, const std::string& uri) {
  EventJson e = Reporter::global().new_event("error", "native");
  e["message"] = "the web process " + termination_text(reason);
  e["extra"]["web_process.reason"] = termination_text(reason);
  e["extra"]["web_process.page"] = uri;
  return e;
}

void watch_web_process(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

}  // namespace velquor::crash_report
