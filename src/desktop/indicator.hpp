#pragma once

// The dictation indicator window: a small transparent window above the others near the bottom of the
// primary monitor, showing the page "indicator.html". It never takes the focus and lets clicks through,
// except, while the card's close button is armed, in that button's area: there the click lands on the
// indicator, so nothing below sees it, and the key monitor turns it into DismissCard.
//
// Main thread only, like the shell.

#include <optional>
#include <string_view>

#include "desktop/windows.hpp"
#include "platform/shell_context.hpp"
#include "util/result.hpp"

namespace corvella::platform {
class Shell;
}

namespace corvella::desktop {

inline constexpr std::string_view kIndicatorLabel = "dictation-indicator";
inline constexpr int kIndicatorWidth = 360;
inline constexpr int kIndicatorHeight = 118;
// Its lower edge lies 70 points above the monitor's: 188 = 118 + 70.
inline constexpr int kIndicatorBottomOffset = 188;

// The primary monitor in logical points: its origin and size (physical pixels over its scale factor).
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The indicator's top-left corner on that monitor: centred, ((W − 360) / 2, H − 188) from its origin.
platform::WindowPosition indicator_position(const MonitorArea& monitor);

// The primary monitor; none when the display has no monitor.
std::optional<MonitorArea> primary_monitor();

// Creates the indicator at its place and shows it without focus; success when it exists already.
// Without a compositing manager the window cannot be transparent and is an opaque box: it then stays
// hidden while it has nothing to show (`follow_indicator`), here and in `show_indicator`. A compositing
// manager that starts or stops while the program runs is followed at once.
Result<void, WindowError> create_indicator(platform::Shell& shell);
// Moves it to its place on the primary monitor as it is now; success when there is no indicator.
Result<void, WindowError> place_indicator(platform::Shell& shell);
// Shows it again (without taking the focus) or hides it; success when there is no indicator.
Result<void, WindowError> show_indicator(platform::Shell& shell);
Result<void, WindowError> hide_indicator(platform::Shell& shell);
// Follows what the indicator shows while dictation is on: with a compositing manager it stays shown
// (its idle page is transparent); without one it is shown only while `something_to_show`.
Result<void, WindowError> follow_indicator(platform::Shell& shell, bool something_to_show);

// Where a window's content area lies: the top-left corner in physical pixels and the scale factor.
struct WindowPlace {
  int x = 0;
  int y = 0;
  double scale = 1;
};
std::optional<WindowPlace> window_place(platform::Shell& shell, std::string_view label);

// An area of the screen in logical points (global coordinates).
struct ScreenArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The indicator takes clicks only inside `area` (the armed close button), none when there is none.
void set_indicator_input_area(platform::Shell& shell, const std::optional<ScreenArea>& area);

} // namespace corvella::desktop
