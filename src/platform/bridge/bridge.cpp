/*
 * Carries the page's calls to the dispatcher and native events to the page, for one attached web
 * view. A request passes the view, origin, method and token checks; then its body, if there is
 * one, is read asynchronously and dispatched as bytes or JSON together with a reply sink that
 * holds the request until it is answered. Events go the other way, from the queue into scripts
 * evaluated in the attached view. Both directions depend on the view slot, so until attach has
 * run, calls are refused and events are discarded.
 */
#include "platform/bridge/bridge.hpp"

#include <libsoup/soup.h>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "command_boundary.hpp"
#include "command_name.hpp"
#include "platform/bridge/bridge_script.hpp"
#include "platform/bridge/http_reply.hpp"
#include "platform/bridge/token.hpp"
#include "platform/object_ref.hpp"
#include "platform/webview/asset_path.hpp"
#include "platform/webview/main_window.hpp"
#include "platform/webview/page_origin.hpp"
#include "platform/webview/scheme_response.hpp"
#include "runtime/job_boundary.hpp"
#include "utils/log.hpp"

namespace velquor::platform::bridge {
namespace {
constexpr const char* kTarget = "velquor::platform::bridge";
}

// The attached view, cleared by GObject when the view goes away. Main thread only.
struct Bridge::ViewSlot {
  // GObject keeps the address of this field and writes null to it when the view is finalized, so a
  // slot must stay at one address while a view is set. Sharing it through a shared_ptr keeps that
  // address stable.
  WebKitWebView* view = nullptr;
  void set(WebKitWebView* v) {
    // The old registration has to go first: otherwise the end of the previous view would null the
    // field while it points to the new one.
    clear();
    view = v;
    if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
  void clear() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    view = nullptr;
  }
  // Without this, GObject would write into freed memory when a view outlives the slot.
  ~ViewSlot() { clear(); }
};

// A call whose body is still being read.
struct PendingCall {
  // Keeps the bridge alive until the body has been read, even if its other owners let go of it
  // meanwhile.
  std::shared_ptr<Bridge> bridge;
  platform::GObjectRef<WebKitURISchemeRequest> request;
  std::string name;
  bool bytes = false;
  platform::GObjectRef<GOutputStream> body;
  void dispatch(Payload payload) { bridge->dispatch(request.get(), std::move(name), std::move(payload)); }
};

namespace {

// WebKit answers every evaluation, also one that failed or whose web process went away.
void on_event_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the function that the deliver callback in the Bridge constructor allocated with
  // new. It runs after a failure as well, so the queue can move on without waiting for its time
  // limit.
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  g_autoptr(GError) error = nullptr;
  [[maybe_unused]] g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) log::warn(kTarget, "event delivery failed: {}", error->message);
  (*done)();
}

// The command name of a bridge URI: the path below /.ipc/, decoded once; none when the
// name is empty, not UTF-8 or has a NUL.
std::optional<std::string> command_name(const char* uri) {
  // The ENCODED flag leaves percent escapes in the path, so the decoding below is the only one. A
  // name sent as a%2Fb still has its escape here and becomes a/b afterwards; decoding twice would
  // corrupt a name that contains a literal percent sign.
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::string path = g_uri_get_path(parsed);
  if (!path.starts_with(webview::kIpcPathPrefix)) return std::nullopt;
  auto name = webview::percent_decode(std::string_view(path).substr(webview::kIpcPathPrefix.size()));
  if (!name || name->empty() || name->find('\0') != std::string::npos ||
      !g_utf8_validate(name->data(), static_cast<gssize>(name->size()), nullptr)) {
    return std::nullopt;
  }
  return std::move(*name);
}

#ifdef VELQUOR_DEVELOPMENT
// The dev server's page calls across origins.
void add_dev_cors_headers(webview::SchemeResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(webview::kDevServerOrigin));
  response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
  response.headers.emplace_back("Access-Control-Allow-Headers", fmt::format("Content-Type, {}", kTokenHeader));
  response.headers.emplace_back("Vary", "Origin");
}
#endif

void finish(WebKitURISchemeRequest* request, webview::SchemeResponse response) {
#ifdef VELQUOR_DEVELOPMENT
  // Refusals and errors get these headers as well, because a page of another origin could not read
  // their status or text without them.
  add_dev_cors_headers(response);
#endif
  webview::finish_request(request, std::move(response));
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  g_autoptr(GError) error = nullptr;
  g_output_stream_splice_finish(call->body.get(), result, &error);
  (void)source;
  if (error) {
    log::warn(kTarget, "cannot read the body of call {}: {}", call->name, error->message);
    finish(call->request.get(), error_answer(400, "cannot read the call's body"));
  } else {
    g_autoptr(GBytes) bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(call->body.get()));
    gsize size = 0;
    const auto* data_ptr = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    Payload payload;
    bool ok = true;
    if (call->bytes) {
      payload = Bytes(data_ptr, data_ptr + size);
    } else {
      // Bad JSON gives a discarded value instead of an exception, which must not leave this GLib
      // callback. An empty body is not JSON either and ends in the 400 below, unlike a request
      // with no body stream, which counts as an empty object. Any valid JSON value is passed on,
      // not just objects.
      Json value = Json::parse(data_ptr, data_ptr + size, nullptr, /*allow_exceptions=*/false);
      if (value.is_discarded()) {
        ok = false;
        finish(call->request.get(),
               error_answer(400, fmt::format("invalid JSON arguments for command {}", call->name)));
      } else {
        payload = std::move(value);
      }
    }
    if (ok) call->dispatch(std::move(payload));
  }
}

}  // namespace

Result<std::shared_ptr<Bridge>> Bridge::create(BridgeOptions options) {
  if (!options.dispatcher) return std::unexpected("the bridge needs a dispatcher");
  // The injected script parses this text before it defines the bridge, so invalid JSON would throw
  // there and leave the page without a bridge.
  if (!Json::accept(options.deployment_json)) return std::unexpected("the deployment values are not JSON text");
  auto token = TRY(new_token());
  // The constructor is private, so std::make_shared cannot reach it. The shared_ptr is required,
  // since handle_request calls shared_from_this.
  return std::shared_ptr<Bridge>(new Bridge(std::move(options), std::move(token), std::make_shared<ViewSlot>()));
}

// The initializers read token_ and view_ to build events_, so those two must stay declared before
// it. The deliver callback captures the slot and not the bridge, because a drain waiting in the
// main loop holds the queue's state and can run after the bridge is gone.
Bridge::Bridge(BridgeOptions options, std::string token, std::shared_ptr<ViewSlot> slot)
    : options_(std::move(options)),
      token_(std::move(token)),
      view_(std::move(slot)),
      events_(token_, [slot = view_](const std::string& script, std::function<void()> done) {
        // With no view the script is dropped, and done is called at once so that the queue works
        // through its backlog instead of stalling.
        if (!slot->view) return done();
        webkit_web_view_call_async_javascript_function(slot->view, script.c_str(), static_cast<gssize>(script.size()),
                                                       nullptr, nullptr, nullptr, nullptr, on_event_script_done,
                                                       new std::function<void()>(std::move(done)));
      }) {}

Bridge::~Bridge() = default;

void Bridge::attach(WebKitWebView* view) {
  view_->set(view);
  const std::string source = bridge_script(token_, options_.deployment_json);
  const std::string page_pattern = fmt::format("{}/*", webview::kPageOrigin);
#ifdef VELQUOR_DEVELOPMENT
  const std::string dev_pattern = fmt::format("{}/*", webview::kDevServerOrigin);
  const char* allow[] = {page_pattern.c_str(), dev_pattern.c_str(), nullptr};
#else
  const char* allow[] = {page_pattern.c_str(), nullptr};
#endif
  // The source contains the token, so the allow list and the top-frame setting keep it out of
  // documents of other origins and out of embedded frames.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
}

void Bridge::refuse(WebKitURISchemeRequest* request, int status, std::string_view why) {
  log::warn(kTarget, "refused bridge call {}: {}", webkit_uri_scheme_request_get_uri(request), why);
  // The page gets a fixed text; the reason goes to the log alone.
  finish(request, error_answer(status, "bridge call refused"));
}

void Bridge::handle_request(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // A destroyed view leaves the slot null, which no request's view can equal once the null test
  // has passed.
  if (!view || view != view_->view) return refuse(request, 403, "not from the main web view");
  const char* top = webkit_web_view_get_uri(view);
  if (!top || !webview::is_page_uri(top)) return refuse(request, 403, "the top-level document is not the page");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
#ifdef VELQUOR_DEVELOPMENT
  // A browser's preflight request does not carry the token header, so it has to be answered before
  // the method and token checks.
  if (method && std::string_view(method) == "OPTIONS")
    return finish(request, webview::SchemeResponse{204, "", std::string(), {}});
#endif
  if (!method || std::string_view(method) != "POST") return refuse(request, 405, "method is not POST");
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string header_name(kTokenHeader);
  const char* given = headers ? soup_message_headers_get_one(headers, header_name.c_str()) : nullptr;
  // Missing headers leave given null and end here, so headers can be used below without another
  // test.
  if (!given || !tokens_equal(token_, given)) return refuse(request, 403, "missing or wrong token");
  auto name = command_name(webkit_uri_scheme_request_get_uri(request));
  if (!name) return finish(request, error_answer(400, "invalid command name"));
  // libsoup returns the type without its parameters, so "application/octet-stream; x=y" still
  // counts as bytes. Any other type, or none, is read as JSON.
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  const bool bytes = type && std::string_view(type) == "application/octet-stream";

  g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return dispatch(request, std::move(*name), bytes ? Payload(Bytes{}) : Payload(Json::object()));
  auto call =
      std::make_unique<PendingCall>(PendingCall{shared_from_this(), platform::take_ref(request), std::move(*name),
                                                bytes, platform::adopt_ref(g_memory_output_stream_new_resizable())});
  // Fetched before the call below, because the order in which arguments are evaluated is
  // unspecified and call.release() could otherwise empty the pointer first.
  GOutputStream* target = call->body.get();
  // The read's callback owns the call from here on.
  g_output_stream_splice_async(
      target, body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, on_body_read, call.release());
}

// The sink holds its own reference to the request, so a command may answer long after this
// returns. The name is copied into the sink and the invocation because the failure paths below
// still need it once the invocation has been moved away.
void Bridge::dispatch(WebKitURISchemeRequest* request, std::string name, Payload payload) {
  auto sink = std::make_shared<HttpReplySink>(
      name, [request = platform::share_ref(request)](HttpAnswer answer) { finish(request.get(), std::move(answer)); });
  Invocation invocation{name, std::move(payload), std::string(webview::kMainWindowLabel), options_.app,
                        ReplyChannel(sink)};
  // Commands answer their own exceptions (command_boundary.hpp); this guards the routing
  // itself, which runs inside a WebKit callback that no exception may cross.
  bool known = false;
  try {
    known = options_.dispatcher(std::move(invocation));
  } catch (...) {
    const std::string what = runtime::current_exception_text();
    log::error(kTarget, "dispatcher failed on command {}: {}", name, what);
    // Going through the sink keeps to one answer: if the command had already replied before the
    // exception, this one is ignored.
    sink->answer(error_answer(500, command_failed_text(name, what)));
    return;
  }
  // The local sink is still held here, so an unknown name gets this text and not the error that
  // the sink's destructor sends.
  if (!known) sink->reject(command_not_found_text(name));
}

void Bridge::emit(std::string_view event, const Json& payload) { events_.emit(event, payload); }

void Bridge::emit_ordered(std::string_view event, const OrderedJson& payload) { events_.emit_ordered(event, payload); }

}  // namespace velquor::platform::bridge
