#pragma once
// The web context of the page: the custom scheme that serves the page from the asset
// source (app://localhost/), the asset scheme for local files (asset_protocol.hpp),
// persistent website data, and WebDriver automation when the
// program runs with --automation.
//
// Wiring at set-up (main thread, before any window):
//   auto context = PageContext::create({.assets = ..., .policy = ..., .automation = ...});
//   auto bridge = bridge::Bridge::create({...});
//   (*context)->set_ipc_handler([b = *bridge](WebKitURISchemeRequest* r) { b->handle_request(r); });
//   then create_main_window (main_window.hpp) with this context.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "utils/result.hpp"
#include "invocation.hpp"
#include "platform/object_ref.hpp"
#include "platform/webview/asset_scope.hpp"
#include "platform/webview/content_policy.hpp"

namespace velquor::platform::webview {

// The page's files by asset key ("/index.html", "/assets/x.js"); none for a miss. Called
// on worker threads, possibly several at once.
using AssetLookup = std::function<std::optional<Bytes>(const std::string& key)>;
// Takes a request below app://localhost/.ipc/ (main thread) and finishes it, now or later.
using IpcHandler = std::function<void(WebKitURISchemeRequest*)>;

struct PageContextOptions {
  AssetLookup assets;
  PagePolicy policy;
  // The local files the asset scheme serves; by default the program's run-time scope.
  const AssetScope* asset_scope = nullptr;
  // Allow WebDriver automation (the program's --automation switch).
  bool automation = false;
  // Website data and cache folders; by default "webview" below the application's data
  // and cache folders. Without a data folder the website data is kept in memory only.
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
};

class PageContext {
 public:
  // Main thread. Fails on an invalid page policy.
  static Result<std::unique_ptr<PageContext>> create(PageContextOptions options);
  ~PageContext();
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  WebKitWebContext* context() const { return context_.get(); }
  bool automation() const;
  // True when `uri` is of an origin the page may frame (the policy's CAPTCHA and payment
  // origins), compared as parsed scheme, host and port.
  bool may_frame(std::string_view uri) const;
  // Until a handler is set, bridge requests are answered 404.
  void set_ipc_handler(IpcHandler handler);

  struct Shared;

 private:
  PageContext(WebKitWebContext* context, std::shared_ptr<Shared> shared);
  GObjectRef<WebKitWebContext> context_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velquor::platform::webview
