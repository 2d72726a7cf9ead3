#pragma once
// The application's identity for the page: plugin:app|version, |name and |identifier.
#include "context/app_context.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::app {

class AppPlugin : public Plugin {
 public:
  explicit AppPlugin(const context::AppContext& context);
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;

 private:
  std::string version_;
  std::string name_;
  std::string identifier_;
};

}  // namespace velquor::plugins::app
