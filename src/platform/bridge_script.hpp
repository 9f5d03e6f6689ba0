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
// with "application/json" holding the failure value. Where the web process extension is present, the
// page asks for raw bytes to be handed over through shared memory instead (shared_bytes.hpp; the
// script below spells its names).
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
  // Byte answers handed over through shared memory: the extension delivers the bytes (in practice
  // before the answer naming them arrives); whichever comes second completes the call.
  const handedOver = new Map();
  Object.defineProperty(window, "__CORVELLA_SHARED_BYTES__", {
    value: (id, bytes) => {
      const waiting = handedOver.get(id);
      if (typeof waiting === "function") waiting(bytes);
      else if (waiting === null) handedOver.delete(id); // given up on: nobody takes these
      else handedOver.set(id, bytes);
    },
  });
  const takeHandedOver = (id) => {
    const arrived = handedOver.get(id);
    if (arrived instanceof Uint8Array) {
      handedOver.delete(id);
      return Promise.resolve(arrived);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        handedOver.set(id, null);
        reject("the command's bytes did not arrive");
      }, 30000);
      handedOver.set(id, (bytes) => {
        clearTimeout(timer);
        handedOver.delete(id);
        resolve(bytes);
      });
    });
  };
  const invokeBytes = async (command, body, options) => {
    const headers = Object.assign({}, (options && options.headers) || {});
    headers["x-corvella-args"] = encodeURIComponent(JSON.stringify((options && options.args) || {}));
    if (window.__CORVELLA_SHARED_MEMORY__ === true) headers["x-corvella-reply"] = "shared-memory";
    let response;
    try {
      response = await fetch("/__bridge/" + encodeURIComponent(command), { method: "POST", body, headers });
    } catch (e) {
      throw "the command bridge is not available in this page";
    }
    const type = response.headers.get("content-type") || "";
    if (response.ok && type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
    if (response.ok && type.startsWith("application/x-corvella-shared-bytes")) {
      return takeHandedOver((await response.json()).sharedBytes);
    }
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
