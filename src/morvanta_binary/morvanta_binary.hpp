#pragma once
// Finding the engine executable beside our own and checking its version.
#include <chrono>
#include "utils/result.hpp"
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velquor::morvanta_binary {

inline constexpr std::string_view kEngineBinaryName = "morvanta";
inline constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";
inline constexpr std::string_view kExpectedVersion = "0.8.12";
inline constexpr std::chrono::seconds kVersionTimeout{10};

// "morvanta-x86_64-unknown-linux-gnu"
std::string engine_file_name_with_triple();
// "morvanta"
std::string engine_plain_file_name();

// The directory of the running executable.
std::optional<std::filesystem::path> executable_dir();

// The engine in `dir` (the directory of the running executable when none): the name with
// the target triple first, then the plain name; the path canonicalised when possible.
Result<std::filesystem::path> locate_engine_binary(const std::optional<std::filesystem::path>& dir = std::nullopt);

// The version text in the output of `--version`, or the reason "unrecognized version output".
Result<std::string> parse_version_output(std::string_view output);

// Runs `path --version` and checks the answer. Errors are the full texts that the engine
// start reports: "Failed to verify bundled morvanta binary at {}: {}" or
// "Bundled morvanta version mismatch: got v{}, expected v{}". A stop requested through
// `stop` (the program exits) ends the check at once: the child is killed.
Result<std::string> verify_engine_binary(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout = kVersionTimeout,
                                         std::stop_token stop = {});

}  // namespace velquor::morvanta_binary
