/*
 * Shows the native file chooser and hands its outcome to a callback. choose_files sets up the
 * dialog and returns while it is still open; on_response later collects the paths on the main
 * loop. The heap-allocated callback and the dialog's reference both travel through the signal and
 * are released there, so the handler must run only once per dialog.
 */
#include "platform/dialog/file_chooser.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/webview/main_window.hpp"

namespace velquor::platform::dialog {
namespace {

using Done = std::function<void(std::optional<std::vector<std::string>>)>;

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  // The chooser's own reference, taken over from choose_files: dropped when this ends.
  g_autoptr(GtkNativeDialog) dialog = native;
  std::optional<std::vector<std::string>> paths;
  // Any other response leaves the optional empty, which means cancelled. An accepted choice always
  // gives a list, even if no file in it has a local path.
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    g_autoslist(GFile) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next)
      if (g_autofree char* path = g_file_get_path(G_FILE(it->data))) paths->push_back(path);
  }
  (*done)(std::move(paths));
  // Comes after the callback; the reference held above keeps the object valid until the function
  // returns.
  gtk_native_dialog_destroy(dialog);
}

}  // namespace

void choose_files(const FileChooserOptions& options, Done done) {
  GtkWindow* parent = webview::find_window(options.parent_label);
  const GtkFileChooserAction action =
      options.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The pointer refers into the options' own string, so it takes a reference; a by-value parameter
  // would leave it dangling.
  const auto text_or_own = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      text_or_own(options.title), parent, action, text_or_own(options.accept_label), text_or_own(options.cancel_label));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_folders ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.start_path.empty()) {
    // A folder is opened as the starting place; any other path is handed over as the file to
    // preselect.
    if (g_file_test(options.start_path.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, options.start_path.c_str());
    else
      gtk_file_chooser_set_filename(chooser, options.start_path.c_str());
  }
  // File name patterns would have nothing to select among folders.
  if (!options.folders) {
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The new chooser's reference passes to on_response, which drops it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace velquor::platform::dialog
