#include "plugins/opener/opener_plugin.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

#include <fmt/format.h>

#include "platform/glib_error.hpp"
#include "plugins/args.hpp"
#include "utils/log.hpp"

namespace velquor::plugins::opener {
namespace {

constexpr const char* kTarget = "velquor::plugins::opener";

struct LaunchCall {
  Launcher::Done done;
  std::string uri;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchCall> call(static_cast<LaunchCall*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error))
    call->done({});
  else
    call->done(std::unexpected(fmt::format("Failed to open {}: {}", call->uri, platform::take_error(error))));
}

struct RevealCall {
  Launcher* launcher;
  Launcher::Done done;
  std::vector<std::string> paths;
};

class DesktopLauncher : public Launcher {
 public:
  void open_uri(const std::string& uri, Done done) override {
    auto* call = new LaunchCall{std::move(done), uri};
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, call);
  }

  void show_items(const std::vector<std::string>& paths, Done done) override {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      if (uri) g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_variant_builder_clear(&uris);
      log::warn(kTarget, "no session bus for the file manager: {}", platform::take_error(error));
      return open_parent(paths, std::move(done));
    }
    auto* call = new RevealCall{this, std::move(done), paths};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, call);
    g_object_unref(bus);
  }

 private:
  static void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      return call->done({});
    }
    log::info(kTarget, "file manager did not show the items ({}); opening the folder", platform::take_error(error));
    static_cast<DesktopLauncher*>(call->launcher)->open_parent(call->paths, std::move(call->done));
  }

  void open_parent(const std::vector<std::string>& paths, Done done) {
    gchar* parent = g_path_get_dirname(paths.front().c_str());
    gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
    g_free(parent);
    if (!uri) return done(std::unexpected(std::string("Failed to reveal the item")));
    open_uri(uri, std::move(done));
    g_free(uri);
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
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return fmt::format("Refusing to open {}: not a regular file", real_path);
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
    return fmt::format("Refusing to open {}: executable files are not opened", real_path);
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(real_path.c_str(), nullptr, 0, &uncertain);
  const bool desktop_entry = type && g_content_type_is_a(type, "application/x-desktop");
  const bool program = type && (g_content_type_is_a(type, "application/x-executable") ||
                                g_content_type_is_a(type, "application/x-sharedlib") ||
                                g_content_type_is_a(type, "application/x-shellscript"));
  g_free(type);
  if (desktop_entry || program)
    return fmt::format("Refusing to open {}: programs and launchers are not opened", real_path);
  return std::nullopt;
}

OpenerPlugin::OpenerPlugin(std::unique_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}

bool OpenerPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope& scope) {
  Args args(inv, command);
  const bool known = command == "open_url" || command == "open_path" || command == "reveal_item_in_dir";
  if (!known) return false;
  if (args.has("with")) return inv.reply.err(args.error("with", "opening with a named program is not supported")), true;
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
    auto real = context::real_path(*allowed);
    if (!real) return reply->err(real.error()), true;
    if (auto why = refuse_to_open(*real)) return reply->err(*why), true;
    gchar* uri = g_filename_to_uri(real->c_str(), nullptr, nullptr);
    if (!uri) return reply->err(fmt::format("Failed to open {}", *path)), true;
    launcher_->open_uri(uri, done);
    g_free(uri);
    return true;
  }
  // reveal_item_in_dir
  std::vector<std::string> paths;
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
  for (auto& p : paths) {
    auto normalised = context::normalise_absolute_path(p);
    if (!normalised) return reply->err(fmt::format("Failed to reveal {}: {}", p, normalised.error())), true;
    if (!g_file_test(normalised->c_str(), G_FILE_TEST_EXISTS))
      return reply->err(fmt::format("Failed to reveal {}: the item does not exist", p)), true;
    p = *normalised;
  }
  launcher_->show_items(paths, done);
  return true;
}

}  // namespace velquor::plugins::opener
