#pragma once

// Resizing a window smoothly to a new size. X11 has no animated frame change, so the size is stepped
// over kResizeDuration with a timer on the main loop (easing out); the last step sets the exact frame.
// A new resize of the same window replaces one still running, and a window that goes away ends its
// resize.
//
// Sizes are the window's outer frame including the window manager's decorations, in screen pixels,
// with the origin at the top-left of the screen.

#include <chrono>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella::platform {

inline constexpr std::chrono::milliseconds kResizeDuration{200};

struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const WindowFrame&) const = default;
};

// The frame of the new size: with `center` the window's centre stays where it was, otherwise its
// top-left corner does.
WindowFrame resized_frame(const WindowFrame& old, double width, double height, bool center);

// Why a resize cannot start.
enum class ResizeRefusal {
  NoSuchWindow, // there is no window with the label
  NotOnScreen,  // the window has no frame on the screen yet
};

// The text of a refusal for the log: "there is no such window", "the window is not on the screen".
std::string_view describe(ResizeRefusal refusal);

// Main thread. Starts resizing the GtkWindow (passed as void* to keep GTK out of this header) to the new
// size and returns at once. Writes the debug line "[WINDOW] Animating resize: {}x{} -> {}x{} (centered:
// {})". Refused when there is no window or it has no frame on the screen yet.
Result<void, ResizeRefusal> animate_window_resize(void* gtk_window, double width, double height, bool center);

} // namespace corvella::platform
