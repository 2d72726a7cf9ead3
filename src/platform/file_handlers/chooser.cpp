/*
 * Lets the user pick an application for a file and launches it. choose_and_open shows the dialog
 * and returns; on_response then launches, destroys the dialog and reports through the callback,
 * using the ChooserCall that carries both across the wait.
 */
#include <gtk/gtk.h>

#include <memory>

#include "platform/file_handlers/file_handlers.hpp"
#include "platform/glib_error.hpp"
#include "platform/object_ref.hpp"
#include "platform/webview/main_window.hpp"

namespace velquor::platform::file_handlers {
namespace {

struct ChooserCall {
  std::function<void(Result<void>)> done;
  GObjectRef<GFile> file;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  // Starts as success, so a cancelled dialog and a good launch report alike.
  Result<void> result;
  if (response == GTK_RESPONSE_OK) {
    g_autoptr(GAppInfo) app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
    if (app) {
      g_autoptr(GList) files = g_list_append(nullptr, call->file.get());
      // The list only borrows the file: its cleanup frees the nodes, while the call keeps the
      // reference.
      GError* error = nullptr;
      if (!g_app_info_launch(app, files, nullptr, &error))
        result = std::unexpected("Open With dialog failed: " + take_error(error));
    }
  }
  // Cancelling the chooser opens nothing and is no failure.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  call->file.reset();
  call->done(std::move(result));
}

}  // namespace

void choose_and_open(const std::string& file, std::function<void(Result<void>)> done) {
  auto target = adopt_ref(g_file_new_for_path(file.c_str()));
  GtkWindow* parent = webview::find_window("main");
  GtkWidget* dialog = gtk_app_chooser_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), target.get());
  // Owned by on_response from here on, which deletes it.
  auto* call = new ChooserCall{std::move(done), std::move(target)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_widget_show(dialog);
}

}  // namespace velquor::platform::file_handlers
