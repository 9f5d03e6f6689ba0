#pragma once

// The X display plumbing every part of the Linux bridge shares: its own connections (none in a Wayland
// session), the protocol error route of those connections, and small readings of the server's state.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace corvella::dictation_bridge {

bool is_modifier_keysym(KeySym sym);
bool wayland_session();

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// XTEST and XInput 2.2: what the monitor and the typing need.
bool display_usable(Display* display, int* xi_opcode = nullptr);
// A connection of the bridge's own to the default display; none in a Wayland session.
DisplayPtr open_display();
std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property, Atom type);
// The text's Unicode scalar values.
std::vector<char32_t> scalars(std::string_view text);

// Routes the connection's protocol errors to the bridge (take) or lets go of it again.
void take_x_errors(Display* display, bool take);
// The first error of the connection's requests since the last call (after a round trip), 0 for none.
int x_errors_since(Display* display);

} // namespace corvella::dictation_bridge
