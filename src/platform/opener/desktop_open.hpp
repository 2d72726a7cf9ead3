#pragma once
// Handing addresses and files to the desktop: default handlers through GIO, the file
// manager through its FileManager1 D-Bus interface. Main thread.
#include <functional>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace velquor::platform::opener {

using Done = std::function<void(Result<void>)>;

// Opens the address with its scheme's (or file type's) default handler; the error is
// "Failed to open <uri>: <why>".
void open_uri(const std::string& uri, Done done);

// Shows the items in the file manager; where it does not answer, opens the first item's
// folder instead.
void show_items(const std::vector<std::string>& paths, Done done);

// Whether the file's content type is a program, a shared library, a shell script or a
// desktop entry (opening it with its default application would run it).
bool is_program_or_launcher(const std::string& path);

}  // namespace velquor::platform::opener
