// A tiny program built on the window, scheme and bridge modules, for driving with
// WebDriver in the end-to-end tests. Its page has a button that calls the "echo" command
// and shows the answer; "fail" rejects; any other name is unknown.
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "platform/bridge/bridge.hpp"
#include "platform/webview/main_window.hpp"
#include "platform/webview/page_context.hpp"
#include "runtime/main_thread.hpp"

namespace {

using namespace velquor;

// Keys are paths with their leading slash. The script is loaded in the head, before the body is
// parsed, so it waits for DOMContentLoaded; otherwise looking up `go` would give null.
const std::map<std::string, std::string> kPage = {
    {"/index.html",
     "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velquor probe</title>"
     "<script src=\"/app.js\"></script></head>"
     "<body><button id=\"go\">go</button><p id=\"out\"></p></body></html>"},
    {"/app.js",
     "document.addEventListener('DOMContentLoaded', () => {\n"
     "  const out = document.getElementById('out');\n"
     "  document.getElementById('go').addEventListener('click', async () => {\n"
     "    try { out.textContent = 'echo:' + (await window.__VELQUOR_BRIDGE__.invoke('echo', {text: 'hello'})).text; }\n"
     "    catch (e) { out.textContent = 'error:' + e; }\n"
     "  });\n"
     "});\n"},
};

// Lives on main's stack for the whole application run and reaches activate() through the signal's
// data pointer. The two pointers stay empty until the first activation.
struct Probe {
  bool automation = false;
  std::unique_ptr<platform::webview::PageContext> context;
  std::shared_ptr<platform::bridge::Bridge> bridge;
};

void activate(GtkApplication* app, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  // The signal can arrive more than once; a later activation brings up the existing window instead
  // of building a second context and bridge.
  if (probe->context) {
    platform::webview::show_main_window();
    return;
  }
  platform::webview::PageContextOptions options;
  // Hands out a copy of the stored text as bytes, or nullopt for a path that is not in the table.
  options.assets = [](const std::string& key) -> std::optional<Bytes> {
    auto it = kPage.find(key);
    if (it == kPage.end()) return std::nullopt;
    return Bytes(it->second.begin(), it->second.end());
  };
  options.automation = probe->automation;
  auto context = platform::webview::PageContext::create(std::move(options));
  if (!context) {
    g_printerr("probe: %s\n", context.error().c_str());
    // No window belongs to the application yet, so nothing keeps it running and g_application_run
    // returns.
    return;
  }
  probe->context = std::move(*context);
  // Returning true means the command was answered here; false leaves the name unclaimed, which the
  // page sees as a rejection such as "Command nope not found". For `echo` the payload goes back
  // unchanged, so {text: 'hello'} ends up on the page as "echo:hello".
  auto bridge = platform::bridge::Bridge::create({[](Invocation inv) {
                                                    if (inv.name == "echo") {
                                                      inv.reply.ok(std::get<Json>(inv.payload));
                                                    } else if (inv.name == "fail") {
                                                      inv.reply.err("probe failure");
                                                    } else {
                                                      return false;
                                                    }
                                                    return true;
                                                  },
                                                  nullptr, "{}"});
  if (!bridge) {
    g_printerr("probe: %s\n", bridge.error().c_str());
    return;
  }
  probe->bridge = *bridge;
  // Both this handler and prepare_view hold their own shared_ptr, so the bridge lives as long as
  // either of them. The handler is set before the window is created, ahead of the page's first
  // call.
  probe->context->set_ipc_handler([b = probe->bridge](WebKitURISchemeRequest* r) { b->handle_request(r); });
  platform::webview::MainWindowOptions window;
  window.application = app;
  window.context = probe->context.get();
  window.geometry = {800, 600, 400, 300, true};
  window.prepare_view = [b = probe->bridge](WebKitWebView* v) { b->attach(v); };
  auto created = platform::webview::create_main_window(window);
  if (!created) {
    g_printerr("probe: %s\n", created.error().c_str());
    return;
  }
  platform::webview::show_and_focus(*created);
}

}  // namespace

int main(int argc, char** argv) {
  runtime::mark_main_thread();
  Probe probe;
  // Has to finish before the application runs, because activate() copies `automation` into the
  // context options. Other arguments are printed and otherwise ignored.
  for (int i = 1; i < argc; ++i) {
    g_printerr("probe: argument %s\n", argv[i]);
    if (std::string(argv[i]) == "--automation") probe.automation = true;
  }
  // With NON_UNIQUE each process activates itself, so a probe started while another is running
  // opens its own window instead of passing the activation on.
  GtkApplication* app = gtk_application_new("cn.velquor.webview-probe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &probe);
  // The switches are the probe's own, not GApplication's.
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
