#pragma once

// Resizing a window smoothly to a new size. X11 has no animated frame change, so the size is stepped
// over kResizeDuration with a timer on the main loop (easing out); the last step sets the exact frame.
// A new resize of the same window replaces one still running, and a window that goes away ends its
// resize.
//
// Sizes are the window's outer frame including the window manager's decorations, in screen pixels,
// with the origin at the top-left of the screen. A size must be a finite number above 0; the frame a
// resize ends at is kept at or above the window's minimum size and within its monitor's work area.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_context.hpp"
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

// Whether a width and a height can be a window's size: finite and above 0.
bool is_window_size(double width, double height);

// The frame a resize ends at: no smaller than the minimum (the window's minimum content size plus its
// decorations) and no larger than the work area, then moved into the work area where it sticks out.
// The minimum wins over a work area too small for it.
WindowFrame fitted_frame(const WindowFrame& wanted, const WindowFrame& work_area, double min_width, double min_height);

// Why a resize cannot start.
enum class ResizeRefusal {
  NoSuchWindow, // there is no window with the label
  NotOnScreen,  // the window has no frame on the screen yet
  InvalidSize,  // the size is not finite or not above 0
};

// The text of a refusal for the log: "there is no such window", "the window is not on the screen".
std::string_view describe(ResizeRefusal refusal);

// Main thread. Starts resizing the GtkWindow (passed as void* to keep GTK out of this header) to the new
// size, fitted to `min_content` (the window's minimum content size, if it has one) and its monitor's
// work area, and returns at once. Writes the debug line "[WINDOW] Animating resize: {}x{} -> {}x{}
// (centered: {})". Refused when the size is invalid, there is no window or it has no frame on the
// screen yet.
Result<void, ResizeRefusal> animate_window_resize(void* gtk_window, double width, double height, bool center,
                                                  std::optional<WindowSize> min_content = std::nullopt);

} // namespace corvella::platform
