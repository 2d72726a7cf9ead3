#pragma once
// The program's one log facility: a file of lines
//   [<local time>][<LEVEL>][<target>] <message>
// Records below the file's level are dropped before they are formatted. The file is
// rotated before a write would take a non-empty file past its size limit; rotated
// files are kept under a dated name and never deleted.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velquor::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// "[%Y-%m-%dT%H:%M:%S%.3f%:z][LEVEL][target] message" in local time, without a line end.
std::string format_log_record(Level level, std::string_view target, std::string_view message,
                              std::chrono::system_clock::time_point when);

struct FileSettings {
  std::filesystem::path directory;
  std::string file_name = "velquor.log";
  std::uint64_t max_bytes = 5'000'000;
  Level level = Level::Info;
};

// Opens (creating the folder, mode 0700, and the file, mode 0600) the log file and makes it
// the destination of every record. Without a call, records go nowhere.
void open_file(const FileSettings& settings);
// Closes the file; later records go nowhere. Mainly for tests.
void close_file();
std::filesystem::path current_file_path();

// True when a record of this level would be written.
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::Error, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::Info, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  record(Level::Trace, target, f, std::forward<Args>(a)...);
}

// The name a full file is renamed to: "<file>_YYYY-MM-DD_HH-MM-SS.log" in UTC.
std::string rotated_file_name(std::string_view file_name, std::chrono::system_clock::time_point when);

}  // namespace velquor::log
