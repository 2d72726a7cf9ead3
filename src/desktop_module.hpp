#pragma once
// The desktop program lives in a module beside the executable (velquor-desktop.so), so that
// the executable stays small: started as the crash-report server it maps none of the
// desktop stack. The module is taken from the executable's own folder only (resolved
// through /proc/self/exe), never from the library search path or the working folder.
#include <filesystem>

#include "plugins/updater/installation.hpp"
#include "utils/result.hpp"

namespace velquor {

using plugins::updater::kDesktopModuleName;
// The module's entry: the whole program (run.hpp), answering the exit code.
inline constexpr const char* kDesktopEntryName = "velquor_desktop_main";
// The exit code when the module is missing or cannot be loaded.
inline constexpr int kDesktopModuleFailure = 127;

using DesktopEntry = int (*)(int argc, char** argv);

// The module beside the running executable.
Result<std::filesystem::path> desktop_module_path();

// Loads the module at the absolute `path` and finds its entry. The module stays loaded.
Result<DesktopEntry> load_desktop_module(const std::filesystem::path& path);

// Loads the module beside the executable and runs the program in it. When the module is
// missing or broken the reason goes to the error stream and the answer is
// kDesktopModuleFailure.
int run_desktop_module(int argc, char** argv);

}  // namespace velquor
