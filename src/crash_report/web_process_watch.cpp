/*
 * Logs each end of the web process and, unless the program ended it, builds an event from the
 * Reporter's current scope and breadcrumbs. The event goes through send_later, so the main thread
 * does not wait for the network. The result says whether the page is to be loaded again; it is
 * true even if send_later dropped the event.
 */
#include "crash_report/web_process_watch.hpp"

#include "crash_report/reporter.hpp"
#include "utils/log.hpp"

namespace velquor::crash_report {
namespace {

constexpr const char* kWatchTarget = "velquor::crash_report";

}  // namespace

bool on_web_process_end(WebProcessEnd end, const std::string& uri) {
  log::error(kWatchTarget, "[crash-report] the web process {}, page={}", termination_text(end), uri);
  // The program itself ended it: nothing to report or restore.
  if (end == WebProcessEnd::EndedByProgram) return false;
  Reporter::global().send_later(web_process_event(end, uri));
  return true;
}

std::string termination_text(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed:
      return "crashed";
    case WebProcessEnd::ExceededMemoryLimit:
      return "exceeded the memory limit";
    case WebProcessEnd::EndedByProgram:
      return "was ended by the program";
  }
  // Reached only by a value outside the three enumerators.
  return "ended";
}

EventJson web_process_event(WebProcessEnd end, const std::string& uri) {
  EventJson e = Reporter::global().new_event("error", "native");
  e["message"] = "the web process " + termination_text(end);
  e["extra"]["web_process.reason"] = termination_text(end);
  e["extra"]["web_process.page"] = uri;
  return e;
}

}  // namespace velquor::crash_report
