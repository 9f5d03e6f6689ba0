#include "dictation_bridge/x_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace corvella::dictation_bridge {

bool is_modifier_keysym(KeySym sym) {
  return IsModifierKey(sym) || sym == XK_ISO_Level3_Shift || sym == XK_ISO_Level5_Shift || sym == XK_ISO_Lock ||
         sym == XK_ISO_Level3_Latch || sym == XK_ISO_Group_Shift;
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

bool display_usable(Display* display, int* xi_opcode) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
  int opcode = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int xi_major = 2, xi_minor = 2;
  if (XIQueryVersion(display, &xi_major, &xi_minor) != Success || xi_major < 2 || (xi_major == 2 && xi_minor < 2))
    return false;
  if (xi_opcode) *xi_opcode = opcode;
  return true;
}

DisplayPtr open_display() {
  if (wayland_session()) return nullptr;
  return DisplayPtr(XOpenDisplay(nullptr));
}

std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<unsigned long> value;
  if (data && count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(length == 1 && b >= 0x80 ? 0xFFFD : c);
    i += length;
  }
  return out;
}

namespace {

// Xlib's protocol error handler is one for the process (GDK's in the program, whose handler drops the
// errors of connections it does not know, and Xlib's default ends the process). The bridge's connections
// route their errors here instead, so a refused grab is seen and a window gone meanwhile is harmless;
// every other connection keeps the handler that was installed before.
struct ErrorRoute {
  std::mutex mutex;
  // The first error code since it was last taken; 0 for none.
  std::map<Display*, int> first_error;
  XErrorHandler previous = nullptr;
};

ErrorRoute& error_route() {
  static ErrorRoute route;
  return route;
}

int route_x_error(Display* display, XErrorEvent* error) {
  ErrorRoute& route = error_route();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(route.mutex);
    const auto found = route.first_error.find(display);
    if (found != route.first_error.end()) {
      if (found->second == 0) found->second = error->error_code;
      return 0;
    }
    previous = route.previous;
  }
  return previous ? previous(display, error) : 0;
}

} // namespace

void take_x_errors(Display* display, bool take) {
  ErrorRoute& route = error_route();
  std::lock_guard lock(route.mutex);
  if (take) {
    const XErrorHandler current = XSetErrorHandler(route_x_error);
    if (current != route_x_error) route.previous = current;
    route.first_error.emplace(display, 0);
  } else {
    route.first_error.erase(display);
  }
}

// The first error of the connection's requests since the last call (after a round trip), 0 for none.
int x_errors_since(Display* display) {
  XSync(display, False);
  ErrorRoute& route = error_route();
  std::lock_guard lock(route.mutex);
  const auto found = route.first_error.find(display);
  return found == route.first_error.end() ? 0 : std::exchange(found->second, 0);
}

} // namespace corvella::dictation_bridge
