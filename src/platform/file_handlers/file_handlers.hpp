#pragma once
// The desktop's applications for a file type (desktop entries, their MIME associations and
// defaults), launching one of them with a file, its icon as a PNG, and the system's
// "open with" chooser. An application is identified by the canonical path of its desktop
// entry: many entries share one executable (wrappers, sandboxed applications), so the
// executable names no application.
//
// The lookups and the launch run on any thread without a main loop; the chooser runs on the
// main thread.
#include <cstdint>
#include "utils/result.hpp"
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velquor::platform::file_handlers {

// The size icons are looked up and rendered at.
inline constexpr int kIconSize = 32;

struct FileHandler {
  std::string key;   // canonical path of the desktop entry
  std::string name;  // display name, else the executable's stem, else "Application"
  bool is_default = false;
  std::optional<std::string> icon_file;  // the image file of its icon at kIconSize
};

// The applications registered for the type of `file_name` (guessed from the name alone, as
// an association by extension), in the desktop's order, each once; none when the type is
// unknown.
std::optional<std::vector<FileHandler>> handlers_for(const std::string& file_name);

// Launches the first application registered for the file's type whose key is `key`,
// handing it the file. Returns once the application was started.
enum class LaunchFailure { NotRegistered, Failed };
struct LaunchError {
  LaunchFailure kind;
  std::string message;
};
Result<void, LaunchError> launch_handler(const std::string& file, const std::string& key);

// The image at `image_file` scaled to fit kIconSize pixels, encoded as PNG with 8-bit RGBA
// samples; none when it cannot be read or encoded.
std::optional<std::vector<std::uint8_t>> render_icon_png(const std::string& image_file);

// Shows the "open with" chooser for the file, modal to the main window, and launches what
// the user picks. `done` runs once, on the main thread: after the launch, or with nothing
// when the chooser was cancelled. Main thread only.
void choose_and_open(const std::string& file, std::function<void(Result<void>)> done);

}  // namespace velquor::platform::file_handlers
