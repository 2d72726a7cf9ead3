#pragma once
// Line-by-line reading of rollout files for the session commands.
#include "utils/result.hpp"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velquor::commands::morvanta {

// Opens a rollout file for reading: only a regular file (a path naming a pipe or a device
// never blocks a command). -1 when it cannot be opened or is not a regular file.
int open_rollout_for_reading(const std::filesystem::path& path);

enum class LineStep { Continue, Stop };

// Calls `each` with every line (without its "\n"; the last line also when it has none).
// Ends early when `each` says Stop. A read error ends the reading with its errno value.
// `settled`, when given, gets the number of bytes read up to the start of the line that
// said Stop, else through the last line feed: where a later reading of the same file, grown
// since, goes on.
Result<void, int> for_each_line(int fd, const std::function<LineStep(std::string_view)>& each,
                                std::uint64_t* settled = nullptr);

}  // namespace velquor::commands::morvanta
