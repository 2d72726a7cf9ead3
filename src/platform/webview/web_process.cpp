/*
 * Connects a view's termination signal to a callback and reloads the page when that callback
 * returns true.
 */
#include "platform/webview/web_process.hpp"

namespace velquor::platform::webview {
namespace {

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return WebProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return WebProcessEnd::ExceededMemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return WebProcessEnd::EndedByProgram;
  }
  // A reason this switch does not know is reported as a crash.
  return WebProcessEnd::Crashed;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto& ended = *static_cast<WebProcessEnded*>(data);
  // The address is null when the view has loaded nothing; the callback then gets an empty string.
  const char* uri = webkit_web_view_get_uri(view);
  if (ended(end_of(reason), uri ? uri : "")) webkit_web_view_reload(view);
}

}  // namespace

void watch_web_process(WebKitWebView* view, WebProcessEnded ended) {
  // The callback is kept on the heap and deleted with the signal's closure, so it lasts as long as
  // the connection.
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_terminated), new WebProcessEnded(std::move(ended)),
      [](gpointer data, GClosure*) { delete static_cast<WebProcessEnded*>(data); }, GConnectFlags{});
}

}  // namespace velquor::platform::webview
