// The baseline of the start-up bench: the smallest WebKitGTK window that loads the same
// built page (served from its folder through a custom scheme, no bridge, no tray, no
// application object).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>
#include <string>

static std::string g_root;

static void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/" || path.empty()) path = "/index.html";
  std::ifstream in(g_root + path, std::ios::binary);
  if (!in || path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();
  const char* type = "application/octet-stream";
  // Matching is by case-sensitive suffix: /assets/a.mjs gives text/javascript, while an .svg stays
  // application/octet-stream.
  if (path.ends_with(".html"))
    type = "text/html";
  else if (path.ends_with(".js") || path.ends_with(".mjs"))
    type = "text/javascript";
  else if (path.ends_with(".css"))
    type = "text/css";
  else if (path.ends_with(".png"))
    type = "image/png";
  // The stream gets its own copy because WebKit may read it after body is destroyed on return;
  // g_free releases that copy with the stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), body.size(), g_free);
  webkit_uri_scheme_request_finish(request, stream, body.size(), type);
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  // Counted before gtk_init strips its own options, so a GTK flag beside the folder also ends in
  // the usage message.
  if (argc != 2) {
    g_printerr("usage: %s <page folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "app");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velquor");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 680);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Without this, closing the window would leave gtk_main running and the process alive.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
