#pragma once
// The script the bridge injects at document start into the top frame of page documents.
//
// It defines, before any script of the page runs:
//   window.__VELQUOR_DEPLOYMENT__  the deployment values (a JSON value)
//   window.__VELQUOR_BRIDGE__      { invoke(name, args), listen(event, handler) }
// both non-writable and non-configurable. invoke answers a promise of the command's answer
// (JSON value, or an ArrayBuffer for a bytes answer) that rejects with the error text as a
// string; args that are an ArrayBuffer or a typed array are sent as raw bytes. listen
// answers a promise of a function that removes the listener; the handler receives
// { event, payload }. The per-launch token lives only in the script's closure.
#include <string>
#include <string_view>

namespace velquor::platform::bridge {

inline constexpr std::string_view kBridgeGlobal = "__VELQUOR_BRIDGE__";
inline constexpr std::string_view kDeploymentGlobal = "__VELQUOR_DEPLOYMENT__";
// The bridge's member that the native side calls to deliver an event:
//   __deliver(token, event name, payload as JSON text)
inline constexpr std::string_view kDeliverFunction = "__deliver";
// The request header that carries the token.
inline constexpr std::string_view kTokenHeader = "X-Velquor-Bridge-Token";

// `deployment_json` must be JSON text (checked by the caller).
std::string bridge_script(std::string_view token, std::string_view deployment_json);

}  // namespace velquor::platform::bridge
