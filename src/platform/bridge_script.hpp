#pragma once

// The page side of the command bridge, injected into the top frame of every page before the page's
// own scripts run. User scripts are not subject to the page's content security policy, so the pages'
// policies need not admit it.
//
// A call posts one JSON text {"kind","name","args"} to the "corvella" message handler; the native side
// answers with the JSON text {"ok": bool, "value": <answer or failure value>}. Failure values are
// handed to the page unchanged (a command's AppError body arrives as a JSON string). Calls that move
// bytes (a PDF, an uploaded file) take the byte path instead, so no byte is ever written as JSON.

#include <string_view>

namespace corvella::platform {

inline constexpr const char* kBridgeMessageHandler = "corvella";

// The byte path: a POST of the pages' own scheme to kBytePathPrefix followed by the percent-encoded
// command name. The body is the call's raw body; the header kByteArgsHeader holds the argument object
// as percent-encoded JSON text; every other header is the call's own. The answer is 200 with
// "application/octet-stream" for raw bytes, 200 with "application/json" for a JSON answer, and 422
// with "application/json" holding the failure value.
inline constexpr std::string_view kBytePathPrefix = "/__bridge/";
inline constexpr std::string_view kByteArgsHeader = "x-corvella-args";

inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.__CORVELLA__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvella;
  const listeners = new Map();
  let nextListener = 1;
  const call = async (kind, name, args) => {
    if (!handler) throw "the command bridge is not available in this page";
    const reply = await handler.postMessage(JSON.stringify({ kind, name, args: args === undefined ? {} : args }));
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.value;
  };
  const invokeBytes = async (command, body, options) => {
    const headers = Object.assign({}, (options && options.headers) || {});
    headers["x-corvella-args"] = encodeURIComponent(JSON.stringify((options && options.args) || {}));
    let response;
    try {
      response = await fetch("/__bridge/" + encodeURIComponent(command), { method: "POST", body, headers });
    } catch (e) {
      throw "the command bridge is not available in this page";
    }
    const type = response.headers.get("content-type") || "";
    if (response.ok && type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
    const value = JSON.parse(await response.text());
    if (response.ok) return value;
    throw value;
  };
  const bridge = {
    invoke: (command, args) => call("command", command, args),
    invokeBytes,
    listen: async (event, handler) => {
      await call("operation", "event|listen", { event });
      const id = nextListener++;
      listeners.set(id, { event, handler });
      // The native side counts the page's listeners; it hears of the unlisten as well.
      return () => {
        if (listeners.delete(id)) call("operation", "event|unlisten", { event }).catch(() => {});
      };
    },
  };
  const deliver = (event, payload) => {
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== event) continue;
      try { listener.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__CORVELLA__", { value: Object.freeze(bridge) });
  Object.defineProperty(window, "__CORVELLA_DELIVER__", { value: deliver });
})();
)JS";

} // namespace corvella::platform
