#pragma once
// plugin:dialog|open: the system's file chooser (GtkFileChooserNative, portal-aware), modal
// over the calling window. Arguments (all optional): title, directory (choose folders),
// multiple, defaultPath (a folder to start in, or a file to preselect), filters [{name,
// extensions}], canCreateDirectories. Answers the chosen path, a list of paths when
// `multiple`, or null when the user cancels.
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::dialog {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct OpenOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::string default_path;
  std::vector<FileFilter> filters;
  bool can_create_directories = false;
};

// Reads the open dialog's arguments.
Result<OpenOptions> parse_open_options(const Invocation& inv);

// The glob of one extension, matching either case ("PDF" -> "*.[pP][dD][fF]").
std::string extension_pattern(std::string_view extension);

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

}  // namespace velquor::plugins::dialog
