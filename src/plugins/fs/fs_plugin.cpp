/*
 * Lets the page read, stat and watch files within the call's scope. Each path goes through the
 * scope check before it is used, and the path that check returns is the one worked on. Reads run
 * on the task pool and take the reply with them; stat and the watch commands answer directly. A
 * watch is kept in the resource table under the id the page gets, and unwatch closes it by that
 * id.
 */
#include "plugins/fs/fs_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "plugins/args.hpp"
#include "plugins/fs/fs_watch.hpp"
#include "plugins/resources/resource_table.hpp"
#include "runtime/task_pool.hpp"
#include "utils/unique_fd.hpp"

namespace velquor::plugins::fs {
namespace {

// Nanoseconds are cut to whole milliseconds, not rounded: 2 s and 345,678,901 ns give 2000 + 345 =
// 2345.
std::int64_t millis(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Callers must go on with the returned path rather than the page's text, since it is what the
// scope check answered with.
Result<std::string> allowed_path(const context::CallScope& scope, const std::string& path) {
  auto allowed = scope.check_path(path);
  if (!allowed) return std::unexpected(fmt::format("forbidden path: {}: {}", path, allowed.error()));
  return allowed;
}

Result<std::string> scoped_path(const Args& args, const context::CallScope& scope) {
  auto path = args.string("path");
  if (!path) return path;
  return allowed_path(scope, *path);
}

}  // namespace

Result<Json> stat_json(const std::string& path) {
  struct statx st {};
  // Flags 0 make statx follow links, so a dangling link fails here and never reaches the link test
  // below.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return std::unexpected(fmt::format("failed to get information about {}: {}", path, std::strerror(errno)));
  struct stat lst {};
  // lstat looks at the name itself, so for a link to a regular file isSymlink and isFile are both
  // true.
  const bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  Json info{{"isFile", S_ISREG(st.stx_mode)},
            {"isDirectory", S_ISDIR(st.stx_mode)},
            {"isSymlink", link},
            {"size", static_cast<std::uint64_t>(st.stx_size)},
            {"mtime", millis(st.stx_mtime)},
            {"atime", millis(st.stx_atime)},
            {"ctime", millis(st.stx_ctime)},
            {"readonly", ::access(path.c_str(), W_OK) != 0},
            {"mode", st.stx_mode},
            {"uid", st.stx_uid},
            {"gid", st.stx_gid},
            {"dev", static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor))},
            {"ino", static_cast<std::uint64_t>(st.stx_ino)},
            {"nlink", static_cast<std::uint64_t>(st.stx_nlink)}};
  // Only where the file system records when the file was made.
  if ((st.stx_mask & STATX_BTIME) != 0) info["birthtime"] = millis(st.stx_btime);
  return info;
}

Result<Bytes> read_whole_file(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging the thread; the regular-file
  // test then refuses it.
  utils::UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.get() < 0)
    return std::unexpected(fmt::format("failed to open file at path: {}: {}", path, std::strerror(errno)));
  struct stat st {};
  // Asking the open descriptor, not the path, makes the test hold for the very file that is read,
  // even if the name is replaced meanwhile.
  if (::fstat(file.get(), &st) != 0)
    return std::unexpected(fmt::format("failed to read {}: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("failed to read {}: not a regular file", path));
  Bytes out;
  // Only a first guess: the loop goes on until read returns 0, so a file that grows, or that
  // reports size 0, is still read to its end.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("failed to read {}: {}", path, std::strerror(errno)));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

bool FsPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope& scope) {
  Args args(inv, command);
  if (command == "read_file" || command == "read_text_file") {
    auto path = scoped_path(args, scope);
    if (!path) return inv.reply.err(path.error()), true;
    // The path is copied and the reply moved into the task, because both must last beyond this
    // call; inv.reply is spent afterwards.
    runtime::spawn_blocking([path = *path, reply = std::make_shared<ReplyChannel>(std::move(inv.reply))] {
      auto bytes = read_whole_file(path);
      if (bytes)
        reply->ok(std::move(*bytes));
      else
        reply->err(bytes.error());
    });
    return true;
  }
  if (command == "stat") {
    auto path = scoped_path(args, scope);
    if (!path) return inv.reply.err(path.error()), true;
    auto info = stat_json(*path);
    if (info)
      inv.reply.ok(std::move(*info));
    else
      inv.reply.err(info.error());
    return true;
  }
  if (command == "watch") {
    std::vector<std::string> paths;
    const Json& list = args.value("paths");
    if (list.is_array()) {
      for (const auto& p : list) {
        if (!p.is_string()) return inv.reply.err(args.error("paths", "expected a list of paths")), true;
        paths.push_back(p.get<std::string>());
      }
    } else {
      auto one = args.string("path");
      if (!one) return inv.reply.err(args.error("paths", "expected a list of paths")), true;
      paths.push_back(*one);
    }
    if (paths.empty()) return inv.reply.err(args.error("paths", "expected at least one path")), true;
    const Json& options = args.value("options");
    bool recursive = false;
    std::int64_t delay = 0;
    if (options.is_object()) {
      // A recursive value that is not a boolean is ignored and leaves false, while a bad delayMs
      // is refused.
      if (auto r = options.find("recursive"); r != options.end() && r->is_boolean()) recursive = r->get<bool>();
      if (auto d = options.find("delayMs"); d != options.end() && !d->is_null()) {
        // The type is tested first, so 1.5 or a text is refused before get; 600000 itself is
        // allowed.
        if (!d->is_number_integer() || d->get<std::int64_t>() < 0 || d->get<std::int64_t>() > 600'000)
          return inv.reply.err(args.error("options", "delayMs must be an integer from 0 to 600000")), true;
        delay = d->get<std::int64_t>();
      }
    } else if (!options.is_null()) {
      return inv.reply.err(args.error("options", "expected {recursive, delayMs}")), true;
    }
    // Goes into the table only after every path has been accepted. On a failure before that, this
    // pointer is the one the handler holds, and no id or table entry is left behind.
    auto watch = std::make_shared<FsWatch>(inv.app, recursive, std::chrono::milliseconds(delay));
    for (const auto& p : paths) {
      auto allowed = allowed_path(scope, p);
      if (!allowed) return inv.reply.err(allowed.error()), true;
      if (auto added = watch->add(*allowed); !added) return inv.reply.err(added.error()), true;
    }
    const auto rid = resources::table().add(watch);
    // The id is 0 until this runs, so it is set before the reply tells the page which id to expect
    // in events.
    watch->set_id(rid);
    inv.reply.ok(Json(rid));
    return true;
  }
  if (command == "unwatch") {
    auto rid = args.unsigned_integer("rid");
    if (!rid) return inv.reply.err(rid.error()), true;
    // Looking the id up as an FsWatch keeps this command from closing another kind of resource.
    if (!resources::table().get_as<FsWatch>(*rid))
      return inv.reply.err(fmt::format("resource id {} is invalid", *rid)), true;
    resources::table().close(*rid);
    inv.reply.ok(Json(nullptr));
    return true;
  }
  return false;
}

}  // namespace velquor::plugins::fs
