/*
 * Turns GIO monitor events into calls of one callback. add() picks a single monitor or a walk of
 * the folder tree by the type of the path, and the signal of each monitor ends in on_change(),
 * which reports at once without a delay or else gathers paths until a one-shot timer flushes them.
 * Monitors and timer hold a bare pointer to State, so close() has to detach both before State is
 * freed; the destructor calls it for that reason.
 */
#include "platform/file_watch/file_watch.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "platform/glib_error.hpp"
#include "platform/object_ref.hpp"
#include "utils/log.hpp"

namespace velquor::platform::file_watch {
namespace {

constexpr const char* kTarget = "velquor::plugins::fs";

std::string path_of(GFile* file) {
  if (!file) return {};
  g_autofree char* p = g_file_get_path(file);
  return p ? p : "";
}

// A null kind makes on_change() drop the event before it scans folders or starts the timer.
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

struct FileWatch::State {
  bool recursive;
  std::chrono::milliseconds delay;
  std::size_t max_folders;
  Changed changed;
  std::vector<GObjectRef<GFileMonitor>> monitors;
  // Overlapping trees get one monitor per folder through this set, and its size is what
  // max_folders limits; watched files are not counted.
  std::set<std::string> watched_folders;
  std::vector<std::string> pending_paths;
  guint timer = 0;
  bool closed = false;

  void watch_folder_tree(GFile* folder);
  void watch_one(GFile* file, bool folder);
  void on_change(GFile* file, GFile* other, GFileMonitorEvent event);
  void flush();
  static void changed_cb(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);
  static gboolean flush_cb(gpointer self);
};

FileWatch::FileWatch(bool recursive, std::chrono::milliseconds delay, std::size_t max_folders, Changed changed)
    : state_(new State{recursive, delay, max_folders, std::move(changed)}) {}

FileWatch::~FileWatch() { close(); }

std::size_t FileWatch::monitor_count() const { return state_->monitors.size(); }

Result<void> FileWatch::add(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  // Symlinks are followed here, so a link to a folder given by the caller is watched as a folder,
  // unlike links met inside a tree.
  const GFileType type = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr);
  if (type == G_FILE_TYPE_UNKNOWN)
    return std::unexpected(fmt::format("failed to watch {}: the path does not exist", path));
  if (type == G_FILE_TYPE_DIRECTORY) {
    if (state_->recursive)
      state_->watch_folder_tree(file);
    else
      state_->watch_one(file, true);
  } else {
    state_->watch_one(file, false);
  }
  return {};
}

void FileWatch::State::watch_one(GFile* file, bool folder) {
  if (folder) {
    if (watched_folders.size() >= max_folders) return;
    if (!watched_folders.insert(path_of(file)).second) return;
  }
  GError* error = nullptr;
  auto monitor = adopt_ref(folder ? g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error)
                                  : g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error));
  if (!monitor) {
    log::warn(kTarget, "cannot watch {}: {}", path_of(file), take_error(error));
    return;
  }
  g_signal_connect(monitor.get(), "changed", G_CALLBACK(changed_cb), this);
  monitors.push_back(std::move(monitor));
}

void FileWatch::State::watch_folder_tree(GFile* root) {
  // Folders still to visit, kept as a stack so that a deep tree does not deepen the call stack.
  std::vector<GObjectRef<GFile>> pending;
  pending.push_back(take_ref(root));
  bool capped = false;
  while (!pending.empty()) {
    GObjectRef<GFile> folder = std::move(pending.back());
    pending.pop_back();
    // At the limit the remaining entries are only popped, not read, so the loop still ends and the
    // warning below is logged once.
    if (watched_folders.size() >= max_folders) {
      capped = true;
      continue;
    }
    // The monitor comes before the listing: a subfolder created in between raises an event, and if
    // the listing finds it too, watched_folders drops the duplicate.
    watch_one(folder.get(), true);
    g_autoptr(GFileEnumerator) children =
        g_file_enumerate_children(folder.get(), G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                  G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    if (!children) continue;
    while (true) {
      g_autoptr(GFileInfo) info = g_file_enumerator_next_file(children, nullptr, nullptr);
      if (!info) break;
      // A link to a folder has the type of a link here, so it is not entered and a link back to a
      // parent cannot make the walk endless.
      if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY)
        pending.push_back(adopt_ref(g_file_get_child(folder.get(), g_file_info_get_name(info))));
    }
  }
  if (capped) log::warn(kTarget, "watch of {} stops at {} folders", path_of(root), max_folders);
}

void FileWatch::State::changed_cb(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
  static_cast<State*>(self)->on_change(file, other, event);
}

void FileWatch::State::on_change(GFile* file, GFile* other, GFileMonitorEvent event) {
  if (closed) return;
  const char* kind = kind_of(event);
  if (!kind) return;
  // A new folder can already hold subfolders when its event arrives, so the whole tree below it is
  // walked. What the walk finds is watched, not reported.
  if (recursive && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN) &&
      g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY) {
    watch_folder_tree(file);
  }
  std::vector<std::string> paths{path_of(file)};
  if (other) paths.push_back(path_of(other));
  if (delay.count() <= 0) {
    changed(kind, paths);
    return;
  }
  // Each path is kept once, in the order first seen. The kinds are lost here, which is why flush()
  // reports "any".
  for (auto& p : paths)
    if (std::find(pending_paths.begin(), pending_paths.end(), p) == pending_paths.end()) pending_paths.push_back(p);
  // Later changes do not push the timer back: with a delay of 500 ms, changes at 0, 100 and 400 ms
  // are reported together at about 500 ms, and the next change starts a new timer.
  if (timer == 0) timer = g_timeout_add(static_cast<guint>(delay.count()), flush_cb, this);
}

gboolean FileWatch::State::flush_cb(gpointer self) {
  auto* state = static_cast<State*>(self);
  // Cleared before the callback runs, so that a close() made from it does not remove a source that
  // is already ending.
  state->timer = 0;
  state->flush();
  return G_SOURCE_REMOVE;
}

void FileWatch::State::flush() {
  if (closed || pending_paths.empty()) return;
  changed("any", pending_paths);
  pending_paths.clear();
}

void FileWatch::close() {
  auto& s = *state_;
  if (s.closed) return;
  s.closed = true;
  if (s.timer != 0) g_source_remove(s.timer);
  s.timer = 0;
  for (const auto& monitor : s.monitors) {
    // Matches the handlers by the State pointer given to g_signal_connect in watch_one(), so the
    // two must stay the same pointer.
    g_signal_handlers_disconnect_by_data(monitor.get(), &s);
    g_file_monitor_cancel(monitor.get());
  }
  s.monitors.clear();
}

}  // namespace velquor::platform::file_watch
