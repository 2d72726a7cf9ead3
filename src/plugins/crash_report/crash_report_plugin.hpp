#pragma once
// Crash reports for the page: its error reports and breadcrumbs reach the process-wide
// crash-report client.
//   plugin:crash-report|envelope   {event: {level?, message?, exception?: {type?, value?, stack?}, url?}}
//       sends the page's error report (with the client's release, environment, scope and
//       breadcrumbs) in the background; answers null.
//   plugin:crash-report|breadcrumb {breadcrumb: {message, category?, level?}}
//       keeps the breadcrumb for the next reports; answers null.
// Texts are cut to their limits; members other than these are not sent.
#include <string>

#include "utils/result.hpp"
#include "crash_report/event.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::crash_report {

// The page's event as it is sent (without the client's members); an error text for a
// value that is not an event.
Result<velquor::crash_report::EventJson> page_event(const Json& event);
Result<velquor::crash_report::EventJson> page_breadcrumb(const Json& breadcrumb);

class CrashReportPlugin : public Plugin {
 public:
  std::string_view name() const override { return "crash-report"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

}  // namespace velquor::plugins::crash_report
