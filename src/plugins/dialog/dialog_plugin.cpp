#include "plugins/dialog/dialog_plugin.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "utils/result.hpp"
#include "platform/webview/asset_scope.hpp"
#include "platform/webview/main_window.hpp"
#include "plugins/args.hpp"

namespace velquor::plugins::dialog {
namespace {

struct OpenCall {
  ReplyChannel reply;
  bool multiple = false;
  GtkFileChooserNative* dialog = nullptr;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<OpenCall> call(static_cast<OpenCall*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
    Json paths = Json::array();
    for (GSList* it = files; it; it = it->next) {
      if (char* path = g_file_get_path(G_FILE(it->data))) {
        // What the user picked, the page may show (thumbnails) for the rest of the run.
        platform::webview::allow_asset_path(path);
        paths.push_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    if (call->multiple)
      answer = std::move(paths);
    else if (!paths.empty())
      answer = paths.front();
  }
  call->reply.ok(std::move(answer));
  gtk_native_dialog_destroy(native);
  g_object_unref(native);
}

}  // namespace

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower != upper)
      out += std::string("[") + lower + upper + "]";
    else if (c == '[' || c == ']' || c == '*' || c == '?')
      out += std::string("[") + c + "]";
    else
      out.push_back(c);
  }
  return out;
}

Result<OpenOptions> parse_open_options(const Invocation& inv) {
  Args args(inv, "open");
  TRY(args.valid());
  OpenOptions out;
  auto title = TRY(args.optional_string("title"));
  out.title = title.value_or("");
  auto directory = TRY(args.boolean("directory", false));
  out.directory = directory;
  auto multiple = TRY(args.boolean("multiple", false));
  out.multiple = multiple;
  auto create = TRY(args.boolean("canCreateDirectories", false));
  out.can_create_directories = create;
  auto default_path = TRY(args.optional_string("defaultPath"));
  out.default_path = default_path.value_or("");
  const Json& filters = args.value("filters");
  if (!filters.is_null()) {
    if (!filters.is_array()) return std::unexpected(args.error("filters", "expected a list of {name, extensions}"));
    for (const auto& f : filters) {
      auto name = f.find("name");
      auto extensions = f.find("extensions");
      if (!f.is_object() || name == f.end() || !name->is_string() || extensions == f.end() || !extensions->is_array())
        return std::unexpected(args.error("filters", "expected a list of {name, extensions}"));
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& e : *extensions) {
        if (!e.is_string() || e.get<std::string>().empty() || e.get<std::string>().find('/') != std::string::npos)
          return std::unexpected(args.error("filters", "extensions must be non-empty names without '/'"));
        filter.extensions.push_back(e.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

bool DialogPlugin::handle(std::string_view command, Invocation& inv, const context::CallScope&) {
  if (command != "open") return false;
  auto options = parse_open_options(inv);
  if (!options) return inv.reply.err(options.error()), true;
  GtkWindow* parent = platform::webview::find_window(inv.window_label);
  const GtkFileChooserAction action =
      options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options->title.empty() ? nullptr : options->title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options->multiple ? TRUE : FALSE);
  gtk_file_chooser_set_create_folders(chooser, options->can_create_directories ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options->default_path.empty()) {
    if (g_file_test(options->default_path.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, options->default_path.c_str());
    else
      gtk_file_chooser_set_filename(chooser, options->default_path.c_str());
  }
  if (!options->directory) {
    for (const auto& f : options->filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* call = new OpenCall{std::move(inv.reply), options->multiple, dialog};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

}  // namespace velquor::plugins::dialog
