#include "platform/clipboard/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace velquor::platform::clipboard {
namespace {

using Done = std::function<void(std::vector<std::string>)>;

void on_uris(GtkClipboard*, gchar** uris, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::vector<std::string> paths;
  for (gchar** uri = uris; uri && *uri; ++uri) {
    g_autofree char* host = nullptr;
    // Only this machine's files: an address of another host or scheme names none of them.
    g_autofree char* path = g_filename_from_uri(*uri, &host, nullptr);
    if (path && (!host || g_str_equal(host, "localhost"))) paths.emplace_back(path);
  }
  (*done)(std::move(paths));
}

}  // namespace

void request_file_paths(Done done) {
  gtk_clipboard_request_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_uris, new Done(std::move(done)));
}

}  // namespace velquor::platform::clipboard
