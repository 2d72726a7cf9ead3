#pragma once
// A plugin that holds its place in the registration order but offers the page no command
// (every call is answered "Command ... not found"); its behaviour lives elsewhere.
#include <string>

#include "plugins/plugin.hpp"

namespace velquor::plugins {

class CommandlessPlugin : public Plugin {
 public:
  explicit CommandlessPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace velquor::plugins
