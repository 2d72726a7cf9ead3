/*
 * Answers the page's requests for files through a custom URI scheme. on_asset_request takes the
 * address on the main thread and hands the work to a blocking task, where asset_response parses
 * it, asks the AssetScope to open the file and builds the answer. That answer is posted back to
 * the main thread, where the request is finished. The scope is shared with the tasks by plain
 * pointer, so it must outlive them.
 */
#include "platform/webview/asset_protocol.hpp"

#include <gio/gunixinputstream.h>

#include "platform/object_ref.hpp"
#include "platform/webview/asset_path.hpp"
#include "platform/webview/page_origin.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"

namespace velquor::platform::webview {
namespace {

constexpr const char* kProtocolTarget = "velquor::platform::webview";

// A served file is data, never a document that runs: framed or opened on its own, any
// script or style in it stays off.
constexpr const char* kFilePolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; sandbox";

// Guesses from the name alone, as no file data is passed, so the content is not read. Falls back
// to a generic binary type when GLib offers none.
std::string mime_type_of(const std::string& path) {
  gboolean uncertain = FALSE;
  g_autofree gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  g_autofree gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  return mime ? mime : "application/octet-stream";
}

// The allow-origin header is sent on refusals too, so that the page can read the status and
// reason.
SchemeResponse refused(int status, std::string_view uri, std::string_view why) {
  log::warn(kProtocolTarget, "[asset] refused {}: {}", std::string(uri), std::string(why));
  auto response = text_response(status, std::string(why));
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  return response;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scope = static_cast<const AssetScope*>(data);
  // Copied into a string of our own, because the task runs after this handler has returned.
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The reference goes back to the main thread with the answer: the request is dropped there.
  runtime::spawn_blocking([scope, request = share_ref(request), uri = std::move(uri)]() mutable {
    auto response = asset_response(*scope, uri);
    runtime::post_to_main([request = std::move(request), response = std::move(response)]() mutable {
      finish_request(request.get(), std::move(response));
    });
  });
}

}  // namespace

std::optional<std::string> asset_path_from_uri(std::string_view uri) {
  const std::string text(uri);
  // The encoded flag leaves the path's escapes in place, so percent_decode below is the one that
  // resolves them, and does so once.
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme && host && kAssetScheme == scheme && std::string_view(host) == "localhost" &&
                    g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  if (!ours || !path.starts_with('/')) return std::nullopt;
  // The separating slash is cut before decoding: "/%2Fhome%2Fa.png" gives "/home/a.png", while
  // "/home/a.png" gives the relative "home/a.png".
  auto decoded = percent_decode(std::string_view(path).substr(1));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

SchemeResponse asset_response(const AssetScope& scope, std::string_view uri) {
  auto path = asset_path_from_uri(uri);
  if (!path) return refused(400, uri, "bad asset address");
  auto opened = scope.open(*path);
  if (!opened) {
    // Any refusal other than a bad path or a missing file is answered as forbidden.
    const int status = opened.error() == AssetRefusal::BadPath   ? 400
                       : opened.error() == AssetRefusal::Missing ? 404
                                                                 : 403;
    return refused(status, uri, describe(opened.error()));
  }
  SchemeResponse response;
  // Uses the path the scope resolved, so the type follows the file opened and not the name
  // requested.
  response.content_type = mime_type_of(opened->canonical_path);
  // TRUE makes the stream close the descriptor. The body is streamed, so the file is not loaded
  // into memory here.
  response.body = StreamBody{std::shared_ptr<GInputStream>(g_unix_input_stream_new(opened->fd, TRUE), GObjectUnref{}),
                             static_cast<std::int64_t>(opened->size)};
  response.headers = {{"Content-Security-Policy", kFilePolicy},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-cache"},
                      {"Access-Control-Allow-Origin", std::string(kPageOrigin)}};
  return response;
}

// WebKit keeps the scope pointer with no destroy function, so the caller still owns it and must
// keep it alive while requests can arrive. The const_cast only fits the callback's untyped
// argument; on_asset_request reads it as const again.
void register_asset_scheme(WebKitWebContext* context, const AssetScope* scope) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kAssetScheme);
  // Marking the scheme secure keeps its files from counting as mixed content on a secure page.
  // CORS support lets the page fetch across origins, subject to the allow-origin header set above.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, const_cast<AssetScope*>(scope),
                                         nullptr);
}

}  // namespace velquor::platform::webview
