#pragma once
// Where the program and its crash-report server meet: a Unix socket named after a random
// rendezvous name in a folder only the user can enter.
#include "utils/result.hpp"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::crash_report {

inline constexpr std::string_view kServerSwitch = "--crash-reporter-server";

// The rendezvous name of a server's command line: the text after the last "=" of the
// first argument that begins with the switch; none when no argument does.
std::optional<std::string> rendezvous_name(const std::vector<std::string>& args);
// 1 to 64 characters of ASCII letters, digits, "-" and "_".
bool is_valid_rendezvous_name(std::string_view name);
// 32 lower-case hexadecimal digits from the system's random source.
Result<std::string> new_rendezvous_name();

// A folder of the user's own with mode 0700: created when missing, refused when it is a
// link, not a folder, not the user's or open to others.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The private folder of the sockets: the run-time folder joined with the identifier, else
// the temporary folder joined with the identifier and the user id. Created when missing.
Result<std::filesystem::path> socket_dir();
// The socket of a rendezvous name in that folder.
Result<std::filesystem::path> socket_path(std::string_view name);

}  // namespace velquor::crash_report
