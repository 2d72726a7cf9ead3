/*
 * Opens addresses with their default handler and shows files in the file manager, reporting each
 * outcome through a `Done` callback. Both routes start an asynchronous GIO call with a heap record
 * as user data; the completion handler takes that record back into a unique_ptr, so it is freed on
 * every path. show_items tries the session bus first and falls back to open_parent, which ends in
 * open_uri. `done` can run before show_items returns when the fallback fails at once.
 */
#include "platform/opener/desktop_open.hpp"

#include <gio/gio.h>

#include <memory>

#include <fmt/format.h>

#include "platform/glib_error.hpp"
#include "utils/log.hpp"

namespace velquor::platform::opener {
namespace {

constexpr const char* kTarget = "velquor::plugins::opener";

struct LaunchCall {
  Done done;
  std::string uri;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchCall> call(static_cast<LaunchCall*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error))
    call->done({});
  else
    call->done(std::unexpected(fmt::format("Failed to open {}: {}", call->uri, take_error(error))));
}

void open_parent(const std::vector<std::string>& paths, Done done) {
  g_autofree gchar* parent = g_path_get_dirname(paths.front().c_str());
  g_autofree gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
  if (!uri) return done(std::unexpected(std::string("Failed to reveal the item")));
  open_uri(uri, std::move(done));
}

struct RevealCall {
  Done done;
  std::vector<std::string> paths;
};

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) return call->done({});
  log::info(kTarget, "file manager did not show the items ({}); opening the folder", take_error(error));
  // Only `done` is moved out; `paths` is passed by reference and stays valid because `call` lives
  // until this handler returns.
  open_parent(call->paths, std::move(call->done));
}

}  // namespace

void open_uri(const std::string& uri, Done done) {
  auto* call = new LaunchCall{std::move(done), uri};
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, call);
}

void show_items(const std::vector<std::string>& paths, Done done) {
  g_auto(GVariantBuilder) uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    g_autofree gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    // g_filename_to_uri returns null for a path that is not absolute; such a path is left out and
    // the others are still shown.
    if (uri) g_variant_builder_add(&uris, "s", uri);
  }
  GError* error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::warn(kTarget, "no session bus for the file manager: {}", take_error(error));
    return open_parent(paths, std::move(done));
  }
  auto* call = new RevealCall{std::move(done), paths};
  // g_variant_new consumes the builder's contents, and the pending call holds its own reference to
  // the connection, so the local `bus` may go out of scope. No reply within 5000 ms arrives in
  // on_shown as an error and starts the fallback.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, call);
}

bool is_program_or_launcher(const std::string& path) {
  gboolean uncertain = FALSE;
  g_autofree gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  if (!type) return false;
  // g_content_type_is_a also accepts subtypes, so a more specific type derived from one of these
  // four matches too.
  return g_content_type_is_a(type, "application/x-desktop") || g_content_type_is_a(type, "application/x-executable") ||
         g_content_type_is_a(type, "application/x-sharedlib") || g_content_type_is_a(type, "application/x-shellscript");
}

}  // namespace velquor::platform::opener
