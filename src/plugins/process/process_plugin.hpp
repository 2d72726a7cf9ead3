#pragma once
// plugin:process|exit {code} ends the program through its normal exit path with that code;
// plugin:process|restart ends it the same way and then starts the same executable again with
// the same arguments (replacing the process, so the single-instance name is free by then);
// after an installed update it starts the installed version.
#include <filesystem>

#include "plugins/plugin.hpp"

namespace velquor::plugins::process {

class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

// The program a restart starts instead of this one: the version an update installed.
void set_restart_executable(const std::filesystem::path& executable);

// Arms the restart: when the process exits normally it replaces itself with a new start of
// its executable. Idempotent.
void arm_restart_at_exit();

}  // namespace velquor::plugins::process
