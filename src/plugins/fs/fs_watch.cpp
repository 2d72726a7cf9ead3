/*
 * Turns each reported change into a page event; the callback keeps `this` and reads id_ at that
 * moment, so the object must stay put.
 */
#include "plugins/fs/fs_watch.hpp"

#include "plugins/fs/fs_plugin.hpp"

namespace velquor::plugins::fs {

FsWatch::FsWatch(AppHandle* app, bool recursive, std::chrono::milliseconds delay)
    : watch_(recursive, delay, kMaxWatchedFolders,
             [this, app](std::string_view kind, const std::vector<std::string>& paths) {
               if (app) app->emit(kWatchEvent, Json{{"id", id_}, {"kind", kind}, {"paths", paths}});
             }) {}

}  // namespace velquor::plugins::fs
