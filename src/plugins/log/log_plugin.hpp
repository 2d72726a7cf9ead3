#pragma once
// The log plugin: the program's log file ("velquor.log" in the log folder, Info and above,
// 5,000,000 bytes per file, every full file kept), and the page's console lines:
// plugin:log|log {level, message, location} with the page's levels 1 trace, 2 debug, 3 info,
// 4 warn, 5 error. Page lines are written under the target "webview", the location (when
// given) after the message as " (at <location>)"; trace and debug lines are dropped by the
// file's level like every other record.
#include <optional>
#include <string>

#include "plugins/plugin.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::log {

inline constexpr std::string_view kPageTarget = "webview";

// The native level of a page level (1..5); none for any other number.
std::optional<velquor::log::Level> level_from_page(std::int64_t level);
// The message as written: the page's message, then " (at <location>)" when there is one.
std::string page_line(std::string_view message, std::string_view location);

class LogPlugin : public Plugin {
 public:
  // Opens the log file; without a known log folder nothing is written.
  LogPlugin();
  std::string_view name() const override { return "log"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

}  // namespace velquor::plugins::log
