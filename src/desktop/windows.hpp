#pragma once

// The window services of the application: the About window, and the smooth resize of a page's own
// window. Window work happens on the main thread; the command bodies (worker threads) hand it there.

#include <string>
#include <string_view>

#include "platform/shell_context.hpp"
#include "util/result.hpp"

namespace corvella::platform {
class Shell;
}

namespace corvella::desktop {

inline constexpr std::string_view kAboutWindowLabel = "about";

// The About window of this application: "about.html?v=<version>", "About <product>", 400 by 480,
// centred, neither resizable nor minimisable nor maximisable, on the About page's own background.
platform::WindowSpec about_window_spec(const platform::AppContext& context);

// Why a window could not be shown: the window's creation failed, or the main loop did not run the work.
struct WindowError {
  std::string message;
};

// Main thread. Focuses the About window when it is open; otherwise opens it. Fails with the failure
// text of the window's creation.
Result<void, WindowError> show_about_window(platform::Shell& shell);

// Any thread: runs show_about_window on the main thread and waits for its outcome.
Result<void, WindowError> show_about_window_from_worker(platform::Shell& shell);

// Any thread: queues a resize of the window with this label on the main thread and returns at once.
// What goes wrong on the main thread (the window is gone) is only logged.
void animate_resize(platform::Shell& shell, std::string label, double width, double height, bool center);

} // namespace corvella::desktop
