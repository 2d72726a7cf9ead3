/*
 * Sets up the WebKit context and answers what the page asks for under its own scheme. A request
 * reaches on_scheme_request on the main thread: bridge paths go to the IPC handler, while other
 * paths become an asset key, are looked up on the blocking pool and come back to the main thread
 * to be finished. The state these steps need sits in one Shared, held by the PageContext, the
 * scheme registration and each running lookup, so it lasts until the last of them lets go.
 */
#include "platform/webview/page_context.hpp"

#include <glib/gstdio.h>

#include <mutex>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "platform/folders.hpp"
#include "platform/webview/asset_path.hpp"
#include "platform/webview/asset_protocol.hpp"
#include "platform/webview/main_window.hpp"
#include "platform/webview/page_origin.hpp"
#include "platform/webview/scheme_response.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/task_pool.hpp"
#include "utils/log.hpp"

namespace velquor::platform::webview {

namespace {
constexpr const char* kContextTarget = "velquor::platform::webview";
}

// Pool tasks read assets and policy without a lock. That holds because create fills both before it
// registers the scheme and nothing here changes them afterwards. The handler can be replaced
// later, so a pool task must not touch it.
struct PageContext::Shared {
  AssetLookup assets;
  PagePolicy policy;
  bool automation = false;
  IpcHandler ipc;  // main thread only
};

namespace {

// Runs on the blocking pool: looks the asset up and builds its response.
SchemeResponse asset_response(const PageContext::Shared& shared, const std::string& key) {
  std::optional<Bytes> content;
  try {
    // An unset source counts as a miss, since calling an empty std::function would throw.
    content = shared.assets ? shared.assets(key) : std::nullopt;
  } catch (const std::exception& e) {
    // The content stays empty here, so a source that throws is answered with 404 and its exception
    // does not leave the pool task.
    log::error(kContextTarget, "asset source failed for {}: {}", key, e.what());
  }
  if (!content) return text_response(404, "not found");
  SchemeResponse response;
  response.content_type = std::string(mime_type_for_path(key));
  std::vector<std::string> hashes;
  // The hashes are taken from the very bytes to be served, so this has to come before the content
  // is moved into the body. Other types get the policy with an empty hash list.
  if (response.content_type == "text/html") {
    hashes = inline_script_hashes(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
  }
  response.headers.emplace_back("Content-Security-Policy", content_security_policy(shared.policy, hashes));
  response.body = std::move(*content);
  return response;
}

void serve_asset(const std::shared_ptr<PageContext::Shared>& shared, WebKitURISchemeRequest* request,
                 std::string_view raw_path) {
  // The path is still percent-encoded at this point. One that yields no key is refused before a
  // pool task is spent on it.
  auto key = asset_key_for_path(raw_path);
  if (!key) {
    log::warn(kContextTarget, "refused page request path {:?}", std::string(raw_path));
    finish_request(request, text_response(400, "bad request"));
    return;
  }
  // The reference goes back to the main thread with the answer: the request is dropped there.
  runtime::spawn_blocking([shared, request = share_ref(request), key = std::move(*key)]() mutable {
    auto response = asset_response(*shared, key);
    // Moved, not copied: a copy left in the worker's closure would be released on the pool thread.
    runtime::post_to_main([request = std::move(request), response = std::move(response)]() mutable {
      finish_request(request.get(), std::move(response));
    });
  });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& shared = *static_cast<std::shared_ptr<PageContext::Shared>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Keeps escapes in the path: "/a%2Fb" does not turn into "/a/b" before the key is derived.
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) {
    finish_request(request, text_response(400, "bad request"));
    return;
  }
  const char* host = g_uri_get_host(parsed);
  const std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  const bool our_host = host && std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1 &&
                        g_uri_get_userinfo(parsed) == nullptr;
  if (!our_host) {
    finish_request(request, text_response(404, "not found"));
  } else if (path.starts_with(kIpcPathPrefix)) {
    if (shared->ipc) {
      shared->ipc(request);
    } else {
      finish_request(request, text_response(404, "not found"));
    }
  } else {
    serve_asset(shared, request, path);
  }
}

// Drops only the registration's own reference; a lookup still running keeps the state alive
// through its copy.
void delete_shared(gpointer data) { delete static_cast<std::shared_ptr<PageContext::Shared>*>(data); }

// Hands the automation session the view that already exists instead of creating one, so the driver
// works on the program's own page. Before create_main_window has run the answer is null.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  WebKitWebView* view = main_web_view();
  if (!view) log::warn(kContextTarget, "automation asked for the main view before it exists");
  return view;
}

// The session object exists only from this signal on, so its name and its view callback are set
// here and not in create.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  log::info(kContextTarget, "automation session started");
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velquor");
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

// Mode 0700 applies to the folders made here; one that exists already counts as success and keeps
// its mode. A failure is only logged and the path is returned all the same, so set-up goes on.
std::string make_private_dir(const std::filesystem::path& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    log::warn(kContextTarget, "cannot create {}: {}", dir.string(), g_strerror(errno));
  }
  return dir.string();
}

}  // namespace

Result<std::unique_ptr<PageContext>> PageContext::create(PageContextOptions options) {
  // Checked first, so that an invalid policy leaves no folder and no WebKit object behind.
  TRY(validate_policy(options.policy));
  auto shared = std::make_shared<Shared>();
  shared->assets = std::move(options.assets);
  shared->policy = std::move(options.policy);
  shared->automation = options.automation;

  // A given folder is used as it is; otherwise "webview" below app_config_dir() is taken. If that
  // is unknown too, data_dir stays empty, which selects the ephemeral manager below.
  std::optional<std::filesystem::path> data_dir = options.data_dir;
  if (!data_dir) {
    if (auto base = folders::app_config_dir()) data_dir = *base / "webview";
  }
  // Takes effect only together with a data folder: the ephemeral manager is given no cache path.
  const std::filesystem::path cache_dir = options.cache_dir.value_or(folders::app_cache_dir() / "webview");
  g_autoptr(WebKitWebsiteDataManager) manager = nullptr;
  if (data_dir) {
    const std::string data = make_private_dir(*data_dir);
    const std::string cache = make_private_dir(cache_dir);
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    log::warn(kContextTarget, "no data folder is known: the page's website data is kept in memory only");
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // WebKit gets its own heap-allocated shared_ptr and frees it through delete_shared, so the
  // callback's data does not depend on the PageContext object.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         new std::shared_ptr<Shared>(shared), delete_shared);
  register_asset_scheme(context, options.asset_scope ? options.asset_scope : &runtime_asset_scope());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<PageContext>(new PageContext(context, std::move(shared)));
}

PageContext::PageContext(WebKitWebContext* context, std::shared_ptr<Shared> shared)
    : context_(context), shared_(std::move(shared)) {}

PageContext::~PageContext() = default;

bool PageContext::automation() const { return shared_->automation; }

bool PageContext::may_frame(std::string_view uri) const {
  const std::string text(uri);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  std::string origin;
  if (scheme && host && *host && !g_uri_get_userinfo(parsed)) {
    const int port = g_uri_get_port(parsed);
    origin = port == -1 ? fmt::format("{}://{}", scheme, host) : fmt::format("{}://{}:{}", scheme, host, port);
  }
  if (origin.empty()) return false;
  for (const auto* list : {&shared_->policy.captcha_origins, &shared_->policy.payment_origins}) {
    for (const auto& allowed : *list) {
      // Case is ignored, as schemes and host names have none. A list entry has to be a bare
      // origin; with a trailing slash it would match nothing.
      if (g_ascii_strcasecmp(allowed.c_str(), origin.c_str()) == 0) return true;
    }
  }
  return false;
}

// An empty handler brings back the 404 answers. Whatever the handler captures lives as long as
// Shared, which can be longer than this object.
void PageContext::set_ipc_handler(IpcHandler handler) { shared_->ipc = std::move(handler); }

}  // namespace velquor::platform::webview
