#pragma once
// A file-system watch of the fs plugin: GFileMonitor on each watched file or folder (and,
// when recursive, on every folder below, including folders created later). Main thread.
#include <gio/gio.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "utils/result.hpp"
#include "invocation.hpp"
#include "plugins/resources/resource_table.hpp"

namespace velquor::plugins::fs {

class FsWatch : public resources::Resource {
 public:
  FsWatch(AppHandle* app, bool recursive, std::chrono::milliseconds delay);
  ~FsWatch() override;
  // Starts watching; the error names the path that cannot be watched.
  Result<void> add(const std::string& path);
  void set_id(resources::Rid id) { id_ = id; }
  void close() override;
  std::size_t monitor_count() const { return monitors_.size(); }

 private:
  void watch_folder_tree(GFile* folder);
  void watch_one(GFile* file, bool folder);
  void on_change(GFile* file, GFile* other, GFileMonitorEvent event);
  void flush();
  static void changed_cb(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);
  static gboolean flush_cb(gpointer self);

  AppHandle* app_;
  bool recursive_;
  std::chrono::milliseconds delay_;
  resources::Rid id_ = 0;
  std::vector<GFileMonitor*> monitors_;
  std::set<std::string> watched_folders_;
  std::vector<std::string> pending_paths_;
  guint timer_ = 0;
  bool closed_ = false;
};

}  // namespace velquor::plugins::fs
