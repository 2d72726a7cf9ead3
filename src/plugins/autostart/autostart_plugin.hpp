#pragma once
// plugin:autostart|enable, |disable and |is_enabled over the XDG autostart entry of the
// shell services (platform/autostart).
#include "plugins/plugin.hpp"

namespace velquor::plugins::autostart {

class AutostartPlugin : public Plugin {
 public:
  std::string_view name() const override { return "autostart"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

}  // namespace velquor::plugins::autostart
