/*
 * Answers questions about the running program and hands exit and restart to the desktop shell. The
 * commands that act need a shell in their context and fail with an internal error without one.
 */
#include "commands/app_commands.hpp"

#include "config/environment.hpp"
#include "corvella/build_settings.hpp"
#include "desktop/app_exit.hpp"

namespace corvella::commands {

CommandAnswer get_app_version_command(const CommandContext&, const ArgReader&) {
  return OrderedJson(build::kVersion);
}

CommandAnswer environment_info_command(const CommandContext&, const ArgReader&) {
  // Tested before environment() is used, so an early call gets an error answer.
  if (!environment_is_set()) return fail(CommandFailure::app(AppError::internal("the run environment is not set")));
  return environment().info(build::kRelease).to_json();
}

CommandAnswer confirm_app_exit_command(const CommandContext& context, const ArgReader&) {
  if (context.shell == nullptr) return fail(CommandFailure::app(AppError::internal("no application to exit")));
  desktop::confirm_app_exit(*context.shell);
  // There is no result to report, so success is a JSON null.
  return OrderedJson(nullptr);
}

CommandAnswer restart_app_command(const CommandContext& context, const ArgReader&) {
  if (context.shell == nullptr) return fail(CommandFailure::app(AppError::internal("no application to restart")));
  desktop::restart_app(*context.shell);
  return OrderedJson(nullptr);
}

} // namespace corvella::commands
