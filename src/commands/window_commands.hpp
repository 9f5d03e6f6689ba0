#pragma once

// Window and opener commands. Their failures answer a plain text, not an AppError body.

#include "commands/command.hpp"

namespace corvella::commands {

// "url": the link to open in the desktop's default handler (web and mail links only).
CommandAnswer open_url_command(const CommandContext& context, const ArgReader& args);

// Opens the About window, or focuses it when it is open. Null once it is shown.
CommandAnswer show_about_window_command(const CommandContext& context, const ArgReader& args);

// "width", "height" (numbers, the outer frame) and "center" (boolean): resizes the calling window
// smoothly, keeping its centre (center true) or its top-left corner in place, within the window's
// minimum size and its monitor's work area. Null as soon as the resize is queued; a size that is not a
// finite number above 0 is refused before anything is queued.
CommandAnswer animate_window_resize_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
