/*
 * Answers the operations a page calls on the shell, such as window changes, events, clipboard
 * writes, links, file dialogs and file reads. run_page_operation picks the branch by facility and
 * operation, and the helpers above it check the arguments and answer through the Responder. Its
 * return value tells whether the call was taken, not whether it succeeded: after true, success or
 * failure reaches the page through the responder alone. File dialogs and file reads may answer
 * after the function has returned, the reads from a thread of their own.
 */
#include "platform/page_operations.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/page_files.hpp"
#include "platform/page_services.hpp"
#include "platform/shell.hpp"

namespace corvella::platform {
namespace {

// Larger than any screen; a page asking for more has a bug.
constexpr double kLargestWindowSide = 32768;

// A missing key, a null value and an `object` of another JSON type all give nullptr, so callers
// need one test. The pointer leads into `object` and is valid only while that lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Event names the shell delivers: letters, digits and "-", "/", ":", "_".
bool is_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// The window a window operation acts on: the calling page's own. A `label` naming another is refused.
GtkWindow* own_window(Shell& shell, std::string_view caller, const Json& args, const Responder& responder) {
  // A missing label means the caller's own window, and so does one that is not a string, since
  // text_member returns nothing for it.
  if (auto label = text_member(args, "label"); label && *label != caller) {
    responder.reject(fmt::format("the page of window {} may not change window {}", caller, *label));
    return nullptr;
  }
  // When this function returns null the call has already been rejected, so the caller must not
  // answer it again.
  void* native = shell.native_window(caller);
  if (native == nullptr) responder.reject(fmt::format("window not found: {}", caller));
  return static_cast<GtkWindow*>(native);
}

void set_size(GtkWindow* window, const Json& args, const Responder& responder) {
  const Json* value = member(args, "value");
  const Json* size = nullptr;
  bool physical = false;
  if (value != nullptr) {
    // Logical wins when both are given; `physical` is set only when the size came from the
    // Physical member.
    if ((size = member(*value, "Logical")) == nullptr) {
      size = member(*value, "Physical");
      physical = size != nullptr;
    }
  }
  const Json* width = size != nullptr ? member(*size, "width") : nullptr;
  const Json* height = size != nullptr ? member(*size, "height") : nullptr;
  if (width == nullptr || height == nullptr || !width->is_number() || !height->is_number()) {
    responder.reject("invalid size: expected {\"value\": {\"Logical\" or \"Physical\": {\"width\", \"height\"}}}");
    return;
  }
  double w = width->get<double>();
  double h = height->get<double>();
  // Checked before the rounding to int below, whose result is not dependable for values out of
  // range. isfinite is needed because NaN would pass each of the comparisons.
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 || w > kLargestWindowSide || h > kLargestWindowSide) {
    responder.reject(
        fmt::format("invalid size {}x{}: width and height must be positive and at most {}", w, h, kLargestWindowSide));
    return;
  }
  if (physical) {
    // GTK sizes windows in logical pixels: at scale factor 2, a physical 800x600 becomes 400x300.
    // max keeps the divisor at 1 or more.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    w /= scale;
    h /= scale;
  }
  // The window's minimum size (its geometry hints) still holds; GTK keeps the new size within it.
  gtk_window_resize(window, std::max(1, static_cast<int>(std::lround(w))),
                    std::max(1, static_cast<int>(std::lround(h))));
  responder.resolve(Json(nullptr));
}

void start_dragging(GtkWindow* window, const Responder& responder) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  // A window has no GdkWindow until it is realized, and a display may have no seat or no pointer.
  if (native == nullptr || pointer == nullptr) {
    responder.reject("the window is not on the screen");
    return;
  }
  int x = 0;
  int y = 0;
  // gtk_window_begin_move_drag expects root window coordinates, which is what this call gives, not
  // a position inside the window.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window manager moves the window with the pointer until the button that is down is released.
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  responder.resolve(Json(nullptr));
}

FileDialogRequest dialog_request(bool save, const Json& args) {
  // The options come as {options: {...}}; a page may also send them as the arguments themselves.
  const Json* given = member(args, "options");
  const Json& options = given != nullptr ? *given : args;
  FileDialogRequest request;
  request.save = save;
  const auto flag = [&](const char* key) {
    // Anything but a JSON true reads as false, so the string "true" or the number 1 does not
    // switch a flag on.
    const Json* value = member(options, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
  };
  request.multiple = flag("multiple");
  request.directory = flag("directory");
  request.title = text_member(options, "title").value_or("");
  request.default_path = text_member(options, "defaultPath").value_or("");
  if (const Json* filters = member(options, "filters"); filters != nullptr && filters->is_array()) {
    for (const Json& filter : *filters) {
      // A filter without a usable name or extensions is kept with those fields empty; extensions
      // that are not strings are dropped.
      FileFilter out{text_member(filter, "name").value_or(""), {}};
      if (const Json* extensions = member(filter, "extensions"); extensions != nullptr && extensions->is_array()) {
        for (const Json& extension : *extensions) {
          if (extension.is_string()) out.extensions.push_back(extension.get<std::string>());
        }
      }
      request.filters.push_back(std::move(out));
    }
  }
  return request;
}

void choose_files(Shell& shell, std::string_view caller, bool save, const Json& args, const Responder& responder) {
  const std::shared_ptr<FileDialogs> dialogs = shell.page_services().dialogs;
  if (!dialogs) {
    responder.reject("file dialogs are not available");
    return;
  }
  const FileDialogRequest request = dialog_request(save, args);
  // The callback may run after this function has returned, so it captures the responder and
  // `single` by value and nothing by reference.
  dialogs->choose(request, shell.native_window(caller),
                  [responder, single = save || !request.multiple](std::optional<std::vector<std::string>> chosen) {
                    if (!chosen || chosen->empty()) {
                      responder.resolve(Json(nullptr));
                    } else if (single) {
                      responder.resolve(Json(chosen->front()));
                    } else {
                      // An array even when one file was picked, so a page that asked for several
                      // gets one shape: ["/a"], where a single choice gives "/a".
                      responder.resolve(Json(*chosen));
                    }
                  });
}

void emit_event(Shell& shell, bool to_one, const Json& args, const Responder& responder) {
  const auto event = text_member(args, "event");
  if (!event || !is_event_name(*event)) {
    responder.reject("invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed");
    return;
  }
  const Json* payload = member(args, "payload");
  const Json body = payload != nullptr ? *payload : Json(nullptr);
  Result<void, ShellError> sent;
  if (!to_one) {
    sent = shell.emit(*event, body);
  } else {
    // The target: a window's label, or {label} ({kind: "Any"} is every window).
    const Json* target = member(args, "target");
    std::optional<std::string> label;
    if (target != nullptr && target->is_string()) label = target->get<std::string>();
    if (target != nullptr && target->is_object()) {
      // An explicit label wins over kind. "Any" becomes the empty label, which below means every
      // window; a target given as "" goes the same way.
      label = text_member(*target, "label");
      if (!label && text_member(*target, "kind") == "Any") label = "";
    }
    if (!label) {
      responder.reject("missing required key target");
      return;
    }
    sent = label->empty() ? shell.emit(*event, body) : shell.emit_to(*label, *event, body);
  }
  if (!sent) {
    responder.reject(sent.error().message);
    return;
  }
  responder.resolve(Json(nullptr));
}

// The views passed in may be gone by the time the thread runs, so the operation name is copied
// into a string and args are captured by value. The thread is detached and nothing waits for it;
// the responder is called from that thread.
void run_file_read(Shell& shell, std::string_view operation, const Json& args, const Responder& responder) {
  // Reads touch the disk: they run beside the main loop, which keeps drawing meanwhile.
  std::thread([files = shell.page_files(), operation = std::string(operation), args, responder] {
    auto answer = files->run(operation, args);
    if (answer) {
      responder.resolve(*answer);
    } else {
      responder.reject(answer.error().message);
    }
  }).detach();
}

} // namespace

bool run_page_operation(Shell& shell, std::string_view window_label, std::string_view facility,
                        std::string_view operation, const Json& args, const Responder& responder) {
  // Each branch answers through the responder and reports that it took the call.
  const auto answer = [&](const Json& value) {
    responder.resolve(value);
    return true;
  };
  const auto refuse = [&](const std::string& why) {
    responder.reject(why);
    return true;
  };
  const PageServices& services = shell.page_services();

  if (facility == "app" && operation == "version") return answer(shell.context().version);
  if (facility == "app" && operation == "name") return answer(shell.context().product_name);
  // Both calls are only acknowledged here: their arguments are not read and no state changes in
  // this branch.
  if (facility == "event" && (operation == "listen" || operation == "unlisten")) return answer(nullptr);
  if (facility == "event" && (operation == "emit" || operation == "emit_to")) {
    emit_event(shell, operation == "emit_to", args, responder);
    return true;
  }
  if (facility == "window" && (operation == "set_size" || operation == "start_dragging")) {
    GtkWindow* window = own_window(shell, window_label, args, responder);
    if (window == nullptr) return true;
    if (operation == "set_size") {
      set_size(window, args, responder);
    } else {
      start_dragging(window, responder);
    }
    return true;
  }
  if (facility == "clipboard-manager" && operation == "write_text") {
    const auto text = text_member(args, "text");
    if (!text) return refuse("missing required key text");
    if (!services.clipboard) return refuse("the clipboard is not available");
    services.clipboard->write_text(*text);
    return answer(nullptr);
  }
  if (facility == "opener" && operation == "open_url") {
    const auto url = text_member(args, "url");
    if (!url) return refuse("missing required key url");
    // Only the system's own handler of the link; a page may not name a program to open it with.
    if (member(args, "with") != nullptr) return refuse("opening with a chosen program is not allowed");
    if (auto allowed = check_openable_url(*url); !allowed) return refuse(allowed.error().message);
    if (!services.opener) return refuse("the opener is not available");
    auto opened = services.opener->open(*url);
    if (!opened) return refuse(opened.error().message);
    return answer(nullptr);
  }
  if (facility == "dialog" && (operation == "open" || operation == "save")) {
    choose_files(shell, window_label, operation == "save", args, responder);
    return true;
  }
  // Taken for every operation name; PageFiles::run refuses those that are not reads, so an unknown
  // one ends in a rejection, not in a false return.
  if (facility == "fs") {
    run_file_read(shell, operation, args, responder);
    return true;
  }
  if (facility == "resources" && operation == "close") {
    const Json* rid = member(args, "rid");
    if (rid == nullptr || !rid->is_number_unsigned()) return refuse("missing required key rid");
    // The page gets null even when no reader has this id, as happens once next_line has reached
    // the end of the file and removed it.
    shell.page_files()->close_reader(rid->get<std::uint64_t>());
    return answer(nullptr);
  }
  // No branch took the call and the responder has not been used, so answering is left to the
  // caller.
  return false;
}

} // namespace corvella::platform
