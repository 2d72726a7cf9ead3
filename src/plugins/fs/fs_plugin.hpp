#pragma once
// plugin:fs|<command>: reading and watching files for the page. Every path must be absolute,
// have no ".." component and pass the command's scope.
//   read_file {path}       the file's bytes (regular files only)
//   read_text_file {path}  the same bytes; the page decodes them as UTF-8
//   stat {path}            {isFile, isDirectory, isSymlink, size, mtime, atime, ctime
//                          (milliseconds since 1970), readonly, mode, uid, gid, dev, ino,
//                          nlink}, and birthtime where the file system records one
//   watch {paths, options: {recursive, delayMs}}  a handle; changes arrive as the event
//                          "fs://watch" {id, kind ("create", "modify", "remove", "rename"
//                          or "any" for a group), paths}. With delayMs > 0 the changes of
//                          that many milliseconds are sent together as one "any" event.
//   unwatch {rid}          stops a watch
#include <string>

#include "utils/result.hpp"
#include "plugins/plugin.hpp"

namespace velquor::plugins::fs {

inline constexpr std::string_view kWatchEvent = "fs://watch";
// A recursive watch follows at most this many folders (each costs an inotify watch).
inline constexpr std::size_t kMaxWatchedFolders = 4096;

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool handle(std::string_view command, Invocation& inv, const context::CallScope& scope) override;
};

// {isFile, ...} of the path, following links; the error names the path.
Result<Json> stat_json(const std::string& path);
// The whole content of a regular file.
Result<Bytes> read_whole_file(const std::string& path);

}  // namespace velquor::plugins::fs
