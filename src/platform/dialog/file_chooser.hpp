#pragma once
// The system's file chooser (GtkFileChooserNative, portal-aware), modal over a window of
// the program. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velquor::platform::dialog {

struct FileChooserFilter {
  std::string name;
  std::vector<std::string> patterns;  // globs over file names
};

struct FileChooserOptions {
  std::string title;  // "" for the chooser's own
  // The buttons' labels, in the program's language; "" for the chooser's own.
  std::string accept_label;
  std::string cancel_label;
  bool folders = false;
  bool multiple = false;
  std::string start_path;                  // a folder to start in, or a file to preselect; "" for none
  std::vector<FileChooserFilter> filters;  // ignored when choosing folders
  bool can_create_folders = false;
  std::string parent_label;  // the window it is modal over
};

// Shows the chooser and returns at once; `done` runs once with the chosen local paths, or
// none when the user cancels.
void choose_files(const FileChooserOptions& options,
                  std::function<void(std::optional<std::vector<std::string>> paths)> done);

}  // namespace velquor::platform::dialog
