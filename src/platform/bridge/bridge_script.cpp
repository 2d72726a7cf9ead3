/*
 * Builds the JavaScript that gives the page its bridge, by filling placeholders in a fixed
 * template. The script stops unless it runs in the top window of a listed origin, and it keeps its
 * own references to fetch, the JSON functions and others before page code can replace them. Its
 * invoke posts a call and decodes the answer by status and content type; its deliver checks the
 * token, parses the payload once and hands it to a copy of the listener set, so a handler may
 * remove listeners while it runs.
 */
#include "platform/bridge/bridge_script.hpp"

#include <fmt/format.h>

#include "platform/bridge/script_literal.hpp"
#include "platform/webview/page_origin.hpp"

namespace velquor::platform::bridge {
namespace {

// Placeholders: @TOKEN@, @DEPLOYMENT@, @ORIGINS@, @IPC@, @HEADER@, @BRIDGE@, @DEPLOY_NAME@, @DELIVER@
constexpr std::string_view kTemplate = R"JS((() => {
  "use strict";
  const origins = @ORIGINS@;
  if (window.top !== window || !origins.includes(window.location.origin)) return;
  const token = @TOKEN@;
  const fetchNative = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const isView = ArrayBuffer.isView;
  const encode = encodeURIComponent;
  const listeners = new Map();

  define(window, @DEPLOY_NAME@, {
    value: parse(@DEPLOYMENT@), writable: false, configurable: false, enumerable: false,
  });

  const errorText = (value) => (value && typeof value.message === "string" ? value.message : String(value));

  const invoke = (name, args) => {
    let body;
    let type;
    if (args instanceof ArrayBuffer || isView(args)) {
      body = args;
      type = "application/octet-stream";
    } else {
      try {
        body = stringify(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(errorText(e));
      }
      type = "application/json";
    }
    const headers = { "Content-Type": type };
    headers[@HEADER@] = token;
    return fetchNative(@IPC@ + encode(String(name)), { method: "POST", headers, body, cache: "no-store" }).then(
      (response) => {
        const kind = response.headers.get("Content-Type") || "";
        if (response.ok) {
          if (kind.startsWith("application/octet-stream")) return response.arrayBuffer();
          return response.text().then((text) => (text === "" ? null : parse(text)));
        }
        return response.text().then((text) => {
          let message = text;
          try {
            const value = parse(text);
            if (typeof value === "string") message = value;
          } catch (_) {}
          throw message;
        });
      },
      (e) => {
        throw errorText(e);
      });
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen: the handler is not a function");
    const name = String(event);
    const entry = { handler };
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(entry);
    return Promise.resolve(() => {
      const current = listeners.get(name);
      if (current && current.delete(entry) && current.size === 0) listeners.delete(name);
    });
  };

  const deliver = (given, event, payloadText) => {
    if (given !== token) return;
    const set = listeners.get(event);
    if (!set) return;
    const payload = parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const bridge = freeze({ invoke, listen, @DELIVER@: deliver });
  define(window, @BRIDGE@, { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)JS";

// The search resumes behind the inserted text, so a replacement that contains its own placeholder
// cannot loop: turning "a" into "aa" in the text "a" continues at position 2 and ends. The
// placeholder must not be empty, since an empty one is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(std::string_view token, std::string_view deployment_json) {
  // Becomes a JavaScript array literal with one quoted origin, or two in a development build,
  // which the script compares with window.location.origin.
  std::string origins = fmt::format("[{}", js_string_literal(webview::kPageOrigin));
#ifdef VELQUOR_DEVELOPMENT
  origins += "," + js_string_literal(webview::kDevServerOrigin);
#endif
  origins += "]";
  std::string script(kTemplate);
  // The token and the deployment text go in last, so their text is never scanned for placeholders.
  replace_all(script, "@ORIGINS@", origins);
  // Address and prefix are joined before quoting, so the script only has to append the encoded
  // command name. The prefix is the same constant that the native side strips from the path again,
  // so both ends stay in step.
  replace_all(script, "@IPC@", js_string_literal(fmt::format("{}{}", webview::kPageOrigin, webview::kIpcPathPrefix)));
  replace_all(script, "@HEADER@", js_string_literal(kTokenHeader));
  replace_all(script, "@BRIDGE@", js_string_literal(kBridgeGlobal));
  replace_all(script, "@DEPLOY_NAME@", js_string_literal(kDeploymentGlobal));
  // Inserted without quotes, because it is a property name in an object literal and event scripts
  // call it as b.__deliver(...). The constant therefore has to remain a valid JavaScript
  // identifier.
  replace_all(script, "@DELIVER@", kDeliverFunction);
  replace_all(script, "@TOKEN@", js_string_literal(token));
  // The JSON goes in as a quoted string that the script passes to JSON.parse, so {"a":1} arrives
  // as text and becomes an object there; it is never run as code.
  replace_all(script, "@DEPLOYMENT@", js_string_literal(deployment_json));
  return script;
}

}  // namespace velquor::platform::bridge
