#pragma once
// A file-system watch of the fs plugin (platform/file_watch): each change goes to the page
// as the watch event with the watch's id. Main thread.
#include <chrono>
#include <string>

#include "utils/result.hpp"
#include "invocation.hpp"
#include "platform/file_watch/file_watch.hpp"
#include "plugins/resources/resource_table.hpp"

namespace velquor::plugins::fs {

class FsWatch : public resources::Resource {
 public:
  FsWatch(AppHandle* app, bool recursive, std::chrono::milliseconds delay);
  // Starts watching; the error names the path that cannot be watched.
  Result<void> add(const std::string& path) { return watch_.add(path); }
  void set_id(resources::Rid id) { id_ = id; }
  void close() override { watch_.close(); }
  std::size_t monitor_count() const { return watch_.monitor_count(); }

 private:
  resources::Rid id_ = 0;
  platform::file_watch::FileWatch watch_;
};

}  // namespace velquor::plugins::fs
