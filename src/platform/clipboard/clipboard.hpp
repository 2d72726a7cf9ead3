#pragma once
// The desktop's clipboard. Main thread.
#include <functional>
#include <string>
#include <vector>

namespace velquor::platform::clipboard {

// Asks the clipboard's owner for its list of addresses (text/uri-list, as a file manager puts
// the files it copied) and returns at once; `done` runs once with the local files among them, in
// their order: none when the clipboard holds no such list.
void request_file_paths(std::function<void(std::vector<std::string> paths)> done);

}  // namespace velquor::platform::clipboard
