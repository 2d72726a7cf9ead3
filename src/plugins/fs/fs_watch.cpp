#include "plugins/fs/fs_watch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "plugins/fs/fs_plugin.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::fs {
namespace {

constexpr const char* kTarget = "velquor::plugins::fs";

std::string path_of(GFile* file) {
  if (!file) return {};
  char* p = g_file_get_path(file);
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

const char* kind_of(GFileMonitorEvent event) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
      return "create";
    case G_FILE_MONITOR_EVENT_DELETED:
      return "remove";
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED:
      return "rename";
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      return "modify";
    default:
      return nullptr;  // changes-done hints, pre-unmount, unmounted
  }
}

}  // namespace

FsWatch::FsWatch(AppHandle* app, bool recursive, std::chrono::milliseconds delay)
    : app_(app), recursive_(recursive), delay_(delay) {}

FsWatch::~FsWatch() { close(); }

Result<void> FsWatch::add(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  const GFileType type = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr);
  if (type == G_FILE_TYPE_UNKNOWN) {
    g_object_unref(file);
    return std::unexpected(fmt::format("failed to watch {}: the path does not exist", path));
  }
  if (type == G_FILE_TYPE_DIRECTORY) {
    if (recursive_)
      watch_folder_tree(file);
    else
      watch_one(file, true);
  } else {
    watch_one(file, false);
  }
  g_object_unref(file);
  return {};
}

void FsWatch::watch_one(GFile* file, bool folder) {
  if (folder) {
    if (watched_folders_.size() >= kMaxWatchedFolders) return;
    if (!watched_folders_.insert(path_of(file)).second) return;
  }
  GError* error = nullptr;
  GFileMonitor* monitor = folder ? g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error)
                                 : g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  if (!monitor) {
    log::warn(kTarget, "cannot watch {}: {}", path_of(file), error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return;
  }
  g_signal_connect(monitor, "changed", G_CALLBACK(changed_cb), this);
  monitors_.push_back(monitor);
}

void FsWatch::watch_folder_tree(GFile* root) {
  std::vector<GFile*> pending{G_FILE(g_object_ref(root))};
  bool capped = false;
  while (!pending.empty()) {
    GFile* folder = pending.back();
    pending.pop_back();
    if (watched_folders_.size() >= kMaxWatchedFolders) {
      capped = true;
      g_object_unref(folder);
      continue;
    }
    watch_one(folder, true);
    GFileEnumerator* children =
        g_file_enumerate_children(folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                  G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    if (children) {
      while (GFileInfo* info = g_file_enumerator_next_file(children, nullptr, nullptr)) {
        if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY)
          pending.push_back(g_file_get_child(folder, g_file_info_get_name(info)));
        g_object_unref(info);
      }
      g_object_unref(children);
    }
    g_object_unref(folder);
  }
  if (capped) log::warn(kTarget, "watch of {} stops at {} folders", path_of(root), kMaxWatchedFolders);
}

void FsWatch::changed_cb(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
  static_cast<FsWatch*>(self)->on_change(file, other, event);
}

void FsWatch::on_change(GFile* file, GFile* other, GFileMonitorEvent event) {
  if (closed_) return;
  const char* kind = kind_of(event);
  if (!kind) return;
  if (recursive_ && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN) &&
      g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY) {
    watch_folder_tree(file);
  }
  std::vector<std::string> paths{path_of(file)};
  if (other) paths.push_back(path_of(other));
  if (delay_.count() <= 0) {
    if (app_) app_->emit(kWatchEvent, Json{{"id", id_}, {"kind", kind}, {"paths", paths}});
    return;
  }
  for (auto& p : paths)
    if (std::find(pending_paths_.begin(), pending_paths_.end(), p) == pending_paths_.end()) pending_paths_.push_back(p);
  if (timer_ == 0) timer_ = g_timeout_add(static_cast<guint>(delay_.count()), flush_cb, this);
}

gboolean FsWatch::flush_cb(gpointer self) {
  auto* watch = static_cast<FsWatch*>(self);
  watch->timer_ = 0;
  watch->flush();
  return G_SOURCE_REMOVE;
}

void FsWatch::flush() {
  if (closed_ || pending_paths_.empty()) return;
  if (app_) app_->emit(kWatchEvent, Json{{"id", id_}, {"kind", "any"}, {"paths", pending_paths_}});
  pending_paths_.clear();
}

void FsWatch::close() {
  if (closed_) return;
  closed_ = true;
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  for (GFileMonitor* monitor : monitors_) {
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
  monitors_.clear();
}

}  // namespace velquor::plugins::fs
