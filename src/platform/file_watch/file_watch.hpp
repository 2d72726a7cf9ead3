#pragma once
// A file-system watch: GFileMonitor on each watched file or folder (and, when recursive, on
// every folder below, including folders created later). Main thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace velquor::platform::file_watch {

// A change: its kind ("create", "remove", "rename", "modify"; "any" for the changes gathered
// over a delay) and the paths it touched.
using Changed = std::function<void(std::string_view kind, const std::vector<std::string>& paths)>;

class FileWatch {
 public:
  // With a delay, the changes within it are reported together once it has passed; at most
  // `max_folders` folders are watched.
  FileWatch(bool recursive, std::chrono::milliseconds delay, std::size_t max_folders, Changed changed);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts watching; the error names the path that cannot be watched.
  Result<void> add(const std::string& path);
  // Stops every monitor; nothing is reported after it.
  void close();
  std::size_t monitor_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velquor::platform::file_watch
