#pragma once
// plugin:resources|close {rid}: releases a handle that a plugin gave the page.
#include "plugins/plugin.hpp"

namespace velquor::plugins::resources {

class ResourcesPlugin : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

}  // namespace velquor::plugins::resources
