/*
 * Decides from an address's parsed parts whether it belongs to the page or may go to the system
 * browser, and names the start address. An address that does not parse gets false from both
 * checks.
 */
#include "platform/webview/page_origin.hpp"

#include <glib.h>

namespace velquor::platform::webview {
namespace {

bool has_origin(GUri* uri, std::string_view scheme, std::string_view host, int port) {
  const char* s = g_uri_get_scheme(uri);
  const char* h = g_uri_get_host(uri);
  return s && h && scheme == s && host == h && g_uri_get_port(uri) == port && g_uri_get_userinfo(uri) == nullptr;
}

}  // namespace

bool is_page_uri(std::string_view uri, bool development) {
  const std::string text(uri);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  bool ok = has_origin(parsed, kPageScheme, "localhost", -1);
  // These literals repeat kDevServerOrigin and have to change with it.
  if (development) ok = ok || has_origin(parsed, "http", "127.0.0.1", 5173);
  return ok;
}

bool opens_in_system_browser(std::string_view uri) {
  const std::string text(uri);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
  const bool ok = web && host && *host && !g_uri_get_userinfo(parsed);
  // Passes true in release builds as well, so the development server's address is never sent to
  // the browser.
  return ok && !is_page_uri(uri, true);
}

std::string start_uri(bool development) { return std::string(development ? kDevServerOrigin : kPageOrigin) + "/"; }

}  // namespace velquor::platform::webview
