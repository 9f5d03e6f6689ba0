/*
 * Reads and checks the arguments of three window and opener commands, passes them to the platform
 * and desktop layers, and answers JSON null on success or a plain text on failure.
 */
#include "commands/window_commands.hpp"

#include "desktop/windows.hpp"
#include "platform/url_opener.hpp"
#include "platform/window_resize.hpp"

namespace corvella::commands {

CommandAnswer open_url_command(const CommandContext&, const ArgReader& args) {
  auto url = TRY(args.required<std::string>("url"));
  auto opened = platform::open_url(url);
  if (!opened) return fail(CommandFailure::text(opened.error().message));
  return OrderedJson(nullptr);
}

CommandAnswer show_about_window_command(const CommandContext& context, const ArgReader&) {
  // The shell is dereferenced in the call below, so a context without one has to be answered here.
  if (context.shell == nullptr) return fail(CommandFailure::text("there is no window loop to show the window in"));
  auto shown = desktop::show_about_window_from_worker(*context.shell);
  if (!shown) return fail(CommandFailure::text(shown.error().message));
  return OrderedJson(nullptr);
}

CommandAnswer animate_window_resize_command(const CommandContext& context, const ArgReader& args) {
  const auto width = TRY(args.required<double>("width"));
  const auto height = TRY(args.required<double>("height"));
  const auto center = TRY(args.required<bool>("center"));
  // Checked before the shell, so a width of 0 gets the size message even when there is no window
  // loop.
  if (!platform::is_window_size(width, height)) {
    return fail(CommandFailure::text(fmt::format(
        "Invalid window size {} x {}: the width and the height must be finite numbers above 0", width, height)));
  }
  if (context.shell == nullptr) {
    return fail(CommandFailure::text("Failed to dispatch to main thread: there is no window loop"));
  }
  desktop::animate_resize(*context.shell, context.window_label, width, height, center);
  return OrderedJson(nullptr);
}

} // namespace corvella::commands
