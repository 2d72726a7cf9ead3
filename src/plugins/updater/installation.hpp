#pragma once
// The program's installation folder, owned by the user, in which updates are installed:
//
//   <root>/versions/<version>/   one complete program (velquor, velquor-desktop.so, morvanta, ...)
//   <root>/current               a link to versions/<version>: what is started
//   <root>/update.json           {"previous": <version>, "installed": <version>} while an
//                                installed version has not started yet
//
// An install unpacks into versions/<version>.tmp, renames it into place and then switches
// `current` by renaming a new link over it, one atomic step: a crash at any point leaves
// either the old program or the new one complete behind `current`. The old version stays
// until the new one has started (finish_started_update).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "utils/result.hpp"

namespace velquor::plugins::updater {

// The desktop module that the executable loads from its own folder: an update ships and
// replaces it together with the executable.
inline constexpr const char* kDesktopModuleName = "velquor-desktop.so";

// The installation root when the running executable is `<root>/versions/<v>/velquor`.
std::optional<std::filesystem::path> installation_root_of(const std::filesystem::path& executable);

// The executable that `current` starts.
std::filesystem::path current_executable(const std::filesystem::path& root);

// Installs the verified package `archive` as `version`. `observe` is called after each step
// ("unpacked", "checked", "placed", "recorded", "switched"); crash tests end the process there.
Result<void> install_version(const std::filesystem::path& root, const std::string& version,
                             const std::filesystem::path& archive,
                             const std::function<void(std::string_view)>& observe = {});

// Called at start-up by the version running from `root`: when it is the installed one, the
// versions other than it are removed and the record cleared.
void finish_started_update(const std::filesystem::path& root, const std::string& running_version);

// The same for the running executable's installation folder, if it runs from one.
void finish_installed_update(const std::string& running_version);

}  // namespace velquor::plugins::updater
