/*
 * Finds the module next to the executable, loads it and passes control to its entry with the
 * arguments unchanged. Each step returns a Result, so run_desktop_module has one place that prints
 * the reason and picks the exit code.
 */
#include "desktop_module.hpp"

#include <dlfcn.h>

#include <cstdio>

#include <fmt/format.h>

namespace velquor {

Result<std::filesystem::path> desktop_module_path() {
  std::error_code ec;
  // The link names the real file, so starting the program through a symbolic link still leads to
  // the folder that holds the module.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the running executable: {}", ec.message()));
  return executable.parent_path() / kDesktopModuleName;
}

Result<DesktopEntry> load_desktop_module(const std::filesystem::path& path) {
  // An absolute path: the loader opens exactly this file and searches nowhere.
  if (!path.is_absolute()) return std::unexpected(fmt::format("{} is not an absolute path", path.string()));
  // RTLD_NOW resolves the symbols at once, so a missing one is reported here and not in the middle
  // of the run. RTLD_LOCAL keeps the module's names from serving libraries loaded later.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    // dlerror may return null, and a std::string must not be built from that.
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : fmt::format("{}: cannot be loaded", path.string()));
  }
  void* entry = ::dlsym(module, kDesktopEntryName);
  if (!entry) {
    ::dlclose(module);
    return std::unexpected(fmt::format("{}: no entry {}", path.string(), kDesktopEntryName));
  }
  return reinterpret_cast<DesktopEntry>(entry);
}

int run_desktop_module(int argc, char** argv) {
  auto path = desktop_module_path();
  // A failed path lookup is carried over as the entry's error, so the check below covers both
  // steps.
  auto entry = path ? load_desktop_module(*path) : Result<DesktopEntry>(std::unexpected(path.error()));
  if (!entry) {
    std::fprintf(stderr, "velquor: the desktop program cannot be loaded: %s\n", entry.error().c_str());
    std::fflush(stderr);
    return kDesktopModuleFailure;
  }
  return (*entry)(argc, argv);
}

}  // namespace velquor
