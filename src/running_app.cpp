/*
 * Forwards events to the bridge, and window and exit requests to the platform layer; an event
 * emitted while no bridge is set is dropped without an error.
 */
#include "running_app.hpp"

#include "platform/application/application.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/webview/main_window.hpp"

namespace velquor {

void RunningApp::emit(std::string_view event, const Json& payload) {
  if (bridge_) bridge_->emit(event, payload);
}

void RunningApp::emit_ordered(std::string_view event, const OrderedJson& payload) {
  if (bridge_) bridge_->emit_ordered(event, payload);
}

void RunningApp::show_main_window() { platform::webview::show_main_window(); }

void RunningApp::request_exit(int code) { platform::application::request_exit(code); }

}  // namespace velquor
