#pragma once
// Plugins whose page commands are built with later work: registered in their place in the
// order, they know no command yet (every call is answered "Command ... not found").
#include <string>

#include "plugins/plugin.hpp"

namespace velquor::plugins {

class PendingPlugin : public Plugin {
 public:
  explicit PendingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace velquor::plugins
