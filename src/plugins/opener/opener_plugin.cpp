/*
 * Hands URLs, files and folders named by the page to the desktop, after checks that depend on the
 * command. A refusal is answered at once and the launcher is not called. Otherwise the launcher
 * receives a callback that shares ownership of the reply channel, so the page's answer comes from
 * the launcher's result, while the return value of handle only says that the command was
 * recognised.
 */
#include "plugins/opener/opener_plugin.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/opener/desktop_open.hpp"
#include "platform/uri.hpp"
#include "plugins/args.hpp"

namespace velquor::plugins::opener {
namespace {

class DesktopLauncher : public Launcher {
 public:
  void open_uri(const std::string& uri, Done done) override { platform::opener::open_uri(uri, std::move(done)); }
  void show_items(const std::vector<std::string>& paths, Done done) override {
    platform::opener::show_items(paths, std::move(done));
  }
};

void answer(ReplyChannel& reply, const Result<void>& result) {
  if (result)
    reply.ok(Json(nullptr));
  else
    reply.err(result.error());
}

}  // namespace

std::unique_ptr<Launcher> desktop_launcher() { return std::make_unique<DesktopLauncher>(); }

std::optional<std::string> refuse_to_open(const std::string& real_path) {
  struct stat st {};
  if (::stat(real_path.c_str(), &st) != 0) return fmt::format("Failed to open {}: the file does not exist", real_path);
  // Folders are accepted here, before the regular-file test would refuse them. Their execute bits
  // mean search permission, so they must not be read as the mark of a program.
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return fmt::format("Refusing to open {}: not a regular file", real_path);
  // One execute bit, for owner, group or others, is enough to refuse: mode 0644 masked with 0111
  // gives 0 and goes on, 0744 gives 0100 and stops here.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
    return fmt::format("Refusing to open {}: executable files are not opened", real_path);
  if (platform::opener::is_program_or_launcher(real_path))
    return fmt::format("Refusing to open {}: programs and launchers are not opened", real_path);
  return std::nullopt;
}

OpenerPlugin::OpenerPlugin(std::unique_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}

bool OpenerPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope& scope) {
  Args args(inv, command);
  const bool known = command == "open_url" || command == "open_path" || command == "reveal_item_in_dir";
  if (!known) return false;
  if (args.has("with")) return inv.reply.err(args.error("with", "opening with a named program is not supported")), true;
  // std::function needs a copyable callback, hence the shared pointer, which also keeps the
  // channel alive if the launcher finishes after handle has returned. Unknown commands must return
  // before this move, because the dispatcher still answers those through inv.reply; from here on
  // every answer goes through reply.
  auto reply = std::make_shared<ReplyChannel>(std::move(inv.reply));
  auto done = [reply](Result<void> result) { answer(*reply, result); };

  if (command == "open_url") {
    auto url = args.string("url");
    if (!url) return reply->err(url.error()), true;
    if (!scope.allows_url(*url)) return reply->err(fmt::format("Not allowed to open url {}", *url)), true;
    launcher_->open_uri(*url, done);
    return true;
  }
  if (command == "open_path") {
    auto path = args.string("path");
    if (!path) return reply->err(path.error()), true;
    auto allowed = scope.check_path(*path, /*resolve_links=*/true);
    if (!allowed) return reply->err(fmt::format("Not allowed to open path {}: {}", *path, allowed.error())), true;
    // The refusal test and the URI both use the resolved path, so a link is judged by its target's
    // type, mode and name, and it is the target that is opened.
    auto real = context::real_path(*allowed);
    if (!real) return reply->err(real.error()), true;
    if (auto why = refuse_to_open(*real)) return reply->err(*why), true;
    auto uri = platform::file_uri(*real);
    if (!uri) return reply->err(fmt::format("Failed to open {}", *path)), true;
    launcher_->open_uri(*uri, done);
    return true;
  }
  // reveal_item_in_dir
  std::vector<std::string> paths;
  // When paths is given, path is not read. A single path becomes a list of one, so the loop below
  // serves both forms.
  if (args.has("paths")) {
    const Json& list = args.value("paths");
    if (!list.is_array() || list.empty())
      return reply->err(args.error("paths", "expected a non-empty list of paths")), true;
    for (const auto& p : list) {
      if (!p.is_string()) return reply->err(args.error("paths", "expected a list of paths")), true;
      paths.push_back(p.get<std::string>());
    }
  } else {
    auto path = args.string("path");
    if (!path) return reply->err(path.error()), true;
    paths.push_back(*path);
  }
  // The launcher is called only after the whole list has passed, so one bad item among several
  // refuses the request before anything is shown. An entry is overwritten last, which lets the
  // error messages quote the page's own spelling.
  for (auto& p : paths) {
    auto normalised = context::normalise_absolute_path(p);
    if (!normalised) return reply->err(fmt::format("Failed to reveal {}: {}", p, normalised.error())), true;
    std::error_code ec;
    // With an error_code a failed lookup yields false instead of throwing, and is answered like a
    // missing item.
    if (!std::filesystem::exists(*normalised, ec))
      return reply->err(fmt::format("Failed to reveal {}: the item does not exist", p)), true;
    p = *normalised;
  }
  launcher_->show_items(paths, done);
  return true;
}

}  // namespace velquor::plugins::opener
