#include "platform/webview/main_window.hpp"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "platform/glib_error.hpp"
#include "platform/webview/asset_protocol.hpp"
#include "platform/webview/page_context.hpp"
#include "platform/webview/page_drawing.hpp"
#include "platform/webview/page_origin.hpp"
#include "utils/log.hpp"

// The page's view. WebKit's view gives the size of the document it laid out last as its
// natural size, and a window that cannot be resized takes its content's natural size: a
// window fixed at a smaller size right after it showed a larger page would grow back to the
// larger size, and the page, laid out again at that size, keeps it there. This view's
// natural size is its minimum (with the size asked for it), so the window's own size decides.
typedef struct _VelquorPageView {
  WebKitWebView parent_instance;
} VelquorPageView;

typedef struct _VelquorPageViewClass {
  WebKitWebViewClass parent_class;
} VelquorPageViewClass;

G_DEFINE_TYPE(VelquorPageView, velquor_page_view, WEBKIT_TYPE_WEB_VIEW)

static void velquor_page_view_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(velquor_page_view_parent_class)->get_preferred_width(widget, minimum, natural);
  *natural = *minimum;
}

static void velquor_page_view_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(velquor_page_view_parent_class)->get_preferred_height(widget, minimum, natural);
  *natural = *minimum;
}

static void velquor_page_view_class_init(VelquorPageViewClass* view_class) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(view_class);
  widget_class->get_preferred_width = velquor_page_view_preferred_width;
  widget_class->get_preferred_height = velquor_page_view_preferred_height;
}

static void velquor_page_view_init(VelquorPageView*) {}

namespace velquor::platform::webview {
namespace {

constexpr const char* kTarget = "velquor::platform::webview";

struct Registered {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// label -> window; entries leave when their window is destroyed.
std::map<std::string, Registered, std::less<>>& registry() {
  static std::map<std::string, Registered, std::less<>> windows;
  return windows;
}

void on_window_destroyed(GtkWidget* widget, gpointer) {
  auto& windows = registry();
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (GTK_WIDGET(it->second.window) == widget) {
      windows.erase(it);
      return;
    }
  }
}

// Whether a tray host shows the tray icon, so that a hidden window can be brought back.
bool g_close_hides = false;

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  if (g_close_hides) {
    log::info(kTarget, "[window] closed: hidden to the tray");
    gtk_widget_hide(widget);
  } else {
    log::info(kTarget, "[window] closed: minimised to the task bar");
    gtk_window_iconify(GTK_WINDOW(widget));
  }
  return TRUE;  // the close is prevented
}

constexpr const char* kContextKey = "velquor-page-context";

// May the view start loading `uri` in some frame? The page's own origin, documents that
// carry no origin of their own (about:, data:, blob:), local files of the asset scheme and
// the origins the page may frame (CAPTCHA, payment). Anything else is refused before a
// request goes out: agent output opens links through the opener, never in the view.
bool may_start_loading(WebKitWebView* view, const char* uri) {
  if (!uri) return false;
  if (is_page_uri(uri)) return true;
  const char* scheme_end = std::strchr(uri, ':');
  if (!scheme_end) return false;
  const std::string scheme(uri, scheme_end);
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == kAssetScheme) return true;
  const auto* context = static_cast<const PageContext*>(g_object_get_data(G_OBJECT(view), kContextKey));
  return context && context->may_frame(uri);
}

void on_browser_launched(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    log::warn(kTarget, "the system browser did not open: {}", take_error(error));
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Never a window of ours (it would reach the bridge): a web address, such as a
      // payment page's pop-up, goes to the system browser; anything else is dropped.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      if (uri && opens_in_system_browser(uri)) {
        log::info(kTarget, "opening a new window's address in the system browser");
        g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_browser_launched, nullptr);
      } else {
        log::info(kTarget, "refused to open a new window for {}", uri ? uri : "(none)");
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (may_start_loading(view, uri)) return FALSE;
      log::warn(kTarget, "refused navigation to {}", uri ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Navigation decisions do not tell the top frame from subframes; the response of
      // the top frame's document does. Subframes (CAPTCHA, payment) are left to the
      // page's frame policy.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (uri && is_page_uri(uri)) return FALSE;
      log::warn(kTarget, "refused top-level navigation to {}", uri ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// A new web view is never made for the page (window.open, target=_blank).
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

Result<void> set_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return std::unexpected(fmt::format("window icon of {}x{} pixels does not match its {} bytes", icon.width,
                                       icon.height, icon.rgba.size()));
  }
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(window, pixbuf);
  return {};
}

}  // namespace

Result<GtkWindow*> create_main_window(const MainWindowOptions& options) {
  if (!options.application || !options.context)
    return std::unexpected("main window needs an application and a page context");
  if (find_window(kMainWindowLabel)) return std::unexpected("the main window exists already");
  const WindowGeometry& g = options.geometry;
  if (g.width <= 0 || g.height <= 0 || g.min_width < 0 || g.min_height < 0) {
    return std::unexpected(fmt::format("invalid main window geometry {}x{} (minimum {}x{})", g.width, g.height,
                                       g.min_width, g.min_height));
  }

  GtkWidget* widget = gtk_application_window_new(options.application);
  GtkWindow* window = GTK_WINDOW(widget);
  if (options.icon) {
    if (auto ok = set_icon(window, *options.icon); !ok) {
      gtk_widget_destroy(widget);
      return std::unexpected(ok.error());
    }
  }
  gtk_window_set_title(window, std::string(kMainWindowTitle).c_str());
  gtk_window_set_default_size(window, g.width, g.height);
  GdkGeometry hints{};
  hints.min_width = g.min_width;
  hints.min_height = g.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, g.resizable ? TRUE : FALSE);

  const bool automation = options.context->automation();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(velquor_page_view_get_type(), "web-context", options.context->context(),
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  if (!g.resizable) {
    // A window that cannot be resized takes its content's size request.
    gtk_widget_set_size_request(GTK_WIDGET(view), g.width, g.height);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef VELQUOR_DEVELOPMENT
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  if (draws_without_compositing(read_drawing_facts())) {
    log::info(kTarget, "[window] no graphics processor to draw on: the page is drawn without compositing");
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_object_set_data(G_OBJECT(view), kContextKey, options.context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  registry().insert_or_assign(std::string(kMainWindowLabel), Registered{window, view});

  if (options.prepare_view) options.prepare_view(view);
  const std::string uri = options.start_uri.value_or(start_uri());
  webkit_web_view_load_uri(view, uri.c_str());
  return window;
}

void show_and_focus(GtkWindow* window) {
  if (!window) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

GtkWindow* find_window(std::string_view label) {
  auto& windows = registry();
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.window;
}

WebKitWebView* main_web_view() {
  auto& windows = registry();
  auto it = windows.find(kMainWindowLabel);
  return it == windows.end() ? nullptr : it->second.view;
}

void set_close_hides(bool hides) {
  if (hides == g_close_hides) return;
  g_close_hides = hides;
  log::info(kTarget, "[window] a close hides the window: {}", hides);
  // A window hidden to a tray that is gone could only come back by a second start: it goes
  // to the task bar, minimised, as a close without a tray leaves it.
  GtkWindow* window = find_window(kMainWindowLabel);
  if (hides || !window || gtk_widget_get_visible(GTK_WIDGET(window))) return;
  log::info(kTarget, "[window] the tray host left: the hidden window is shown minimised");
  gtk_window_iconify(window);
  gtk_widget_show(GTK_WIDGET(window));
}

void show_main_window() {
  GtkWindow* window = find_window(kMainWindowLabel);
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

}  // namespace velquor::platform::webview
