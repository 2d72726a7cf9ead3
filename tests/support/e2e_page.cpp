/*
 * Drives an in-process WebKit view from synchronous test code. Each wait comes down to pump_until,
 * which turns the default main context on the calling thread until a condition holds, so GTK and
 * WebKit callbacks run inside the wait. The script and snapshot calls share one pattern: a
 * heap-allocated state goes to WebKit as user data, the callback fills it and sets its done flag,
 * and the waiting function takes the result out and frees it.
 */
#include "support/e2e_page.hpp"

#include <optional>

#include "runtime/main_thread.hpp"

namespace velquor::testing::e2e {

GtkApplication* test_application() {
  static GtkApplication* app = [] {
    gtk_init(nullptr, nullptr);
    runtime::mark_main_thread();
    GtkApplication* a = gtk_application_new("cn.velquor.e2e", G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(a), nullptr, &error)) {
      g_printerr("cannot register the test application: %s\n", error->message);
      g_error_free(error);
    }
    // Keep the application alive across windows that come and go.
    g_application_hold(G_APPLICATION(a));
    return a;
  }();
  return app;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the deadline is checked even when no event arrives; the 1
    // ms sleep comes only when nothing was dispatched and keeps the loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The outer timeout is a second longer, so the condition normally ends the wait: for 200 ms the
  // pump stops just after 200 ms, not at 1200 ms.
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + 1s);
}

bool wait_for_load(WebKitWebView* view, std::chrono::milliseconds timeout) {
  // A view that was never given a page is not loading either; its null URI keeps it from counting
  // as loaded.
  return pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }, timeout);
}

namespace {

struct JsCall {
  bool done = false;
  std::expected<Json, std::string> result = Json();
};

void on_js_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    call->result = std::unexpected(std::string(error->message));
    g_error_free(error);
  } else {
    Json out;
    if (value && !jsc_value_is_undefined(value)) {
      gchar* text = jsc_value_to_json(value, 0);
      // With exceptions off, text that does not parse becomes a discarded value instead of
      // throwing through WebKit's C callback.
      out = text ? Json::parse(text, nullptr, false) : Json();
      g_free(text);
    }
    call->result = std::move(out);
  }
  if (value) g_object_unref(value);
  call->done = true;
}

struct Snapshot {
  bool done = false;
  bool ok = false;
  std::filesystem::path path;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shot = static_cast<Snapshot*>(data);
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (surface) {
    shot->ok = cairo_surface_write_to_png(surface, shot->path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  shot->done = true;
}

}  // namespace

std::expected<Json, std::string> run_js(WebKitWebView* view, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  // The call state outlives a timed-out wait: the callback may still come.
  auto* call = new JsCall;
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_js_done, call);
  if (!pump_until([&] { return call->done; }, timeout)) return std::unexpected("script timed out");
  auto result = std::move(call->result);
  delete call;
  return result;
}

bool snapshot_png(WebKitWebView* view, const std::filesystem::path& path) {
  auto* shot = new Snapshot{false, false, path};
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                               shot);
  // After a timeout the state stays allocated, because on_snapshot may still write to it.
  if (!pump_until([&] { return shot->done; }, 10s)) return false;
  const bool ok = shot->ok;
  delete shot;
  return ok;
}

}  // namespace velquor::testing::e2e
