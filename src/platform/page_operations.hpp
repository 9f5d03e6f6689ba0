#pragma once

// The shell's own operations that pages call through the bridge (`invoke("plugin:window|set_size",
// ...)`), run once the window's access rules have allowed the call. Each answers the page with a JSON
// value or a failure text:
//
//   app|version, app|name                    -> the product's version / name
//   event|emit {event, payload}              -> null; the event goes to every window
//   event|emit_to {target, event, payload}   -> null; to the window labelled `target` (text or {label})
//   event|listen, event|unlisten             -> null (pages keep their own listeners)
//   window|set_size {value: {Logical|Physical: {width, height}}}  -> null; the page's own window
//   window|start_dragging                    -> null; the window follows the pointer until released
//   clipboard-manager|write_text {text}      -> null
//   opener|open_url {url}                    -> null; http, https and mailto only, the system's handler
//   dialog|open {options}, dialog|save {options} -> the chosen path(s), or null when cancelled
//   fs|...                                   -> the dropped files' reads (platform/page_files.hpp)
//   resources|close {rid}                    -> null; ends a line reader of fs
//
// A window operation names at most its own window (`label`); a page cannot act on another window.

#include <string_view>

#include "util/json.hpp"

namespace corvella::platform {

class Shell;
class Responder;

// Main thread. Returns false for an operation the shell does not offer (answered "not found").
bool run_page_operation(Shell& shell, std::string_view window_label, std::string_view facility,
                        std::string_view operation, const Json& args, const Responder& responder);

} // namespace corvella::platform
