#pragma once
// The page's bridge to the native side.
//
// Calls: the bridge script (bridge_script.hpp) POSTs each invoke to
// app://localhost/.ipc/<percent-encoded name> with the per-launch token in a header and
// the JSON arguments (or raw bytes) as the body. A call is accepted only when it comes
// from our main web view, that view's top-level document is of the page's origin, the
// method is POST and the token matches; anything else is refused with 403 (405 for
// another method) and the page's promise rejects. An accepted call becomes an Invocation
// {name, payload, window "main", app handle, reply channel} for the dispatcher. Every
// call gets exactly one answer, on the main thread (http_reply.hpp).
//
// Events: emit() is thread-safe; events reach the page's listeners in emission order
// (event_queue.hpp).
//
// Wiring (main thread, at set-up):
//   auto bridge = Bridge::create({.dispatcher = ..., .app = &handle, .deployment_json = ...});
//   page_context.set_ipc_handler([b = *bridge](WebKitURISchemeRequest* r) { b->handle_request(r); });
//   create_main_window({..., .prepare_view = [b = *bridge](WebKitWebView* v) { b->attach(v); }});
//   AppHandle::emit -> bridge->emit
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "utils/result.hpp"
#include "invocation.hpp"
#include "platform/bridge/event_queue.hpp"

namespace velquor::platform::bridge {

// Takes a call. Returns true when the name is known: the invocation then belongs to the
// callee, which answers it. Returns false for an unknown name after dropping the
// invocation unanswered: the bridge answers "Command <name> not found".
using Dispatcher = std::function<bool(Invocation)>;

struct BridgeOptions {
  Dispatcher dispatcher;
  AppHandle* app = nullptr;
  // The deployment values the page reads as window.__VELQUOR_DEPLOYMENT__ (JSON text).
  std::string deployment_json = "{}";
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Draws the token. Fails without a dispatcher, when the deployment text is not JSON or
  // when no random bytes can be read.
  static Result<std::shared_ptr<Bridge>> create(BridgeOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Installs the bridge script into the view's content (top frame of page documents, at
  // document start) and makes the view the one calls are accepted from and events go to.
  // Main thread, before the view loads the page.
  void attach(WebKitWebView* view);

  // Takes a request below app://localhost/.ipc/ (main thread).
  void handle_request(WebKitURISchemeRequest* request);

  // Sends an event to the page's listeners. Any thread.
  void emit(std::string_view event, const Json& payload);
  void emit_ordered(std::string_view event, const OrderedJson& payload);

  // Test-only: lets a test check that a foreign document is refused even with the token.
  const std::string& token_for_testing() const { return token_; }

  struct ViewSlot;

 private:
  Bridge(BridgeOptions options, std::string token, std::shared_ptr<ViewSlot> slot);
  void refuse(WebKitURISchemeRequest* request, int status, std::string_view why);
  void dispatch(WebKitURISchemeRequest* request, std::string name, Payload payload);
  friend struct PendingCall;

  BridgeOptions options_;
  std::string token_;
  std::shared_ptr<ViewSlot> view_;
  EventQueue events_;
};

}  // namespace velquor::platform::bridge
