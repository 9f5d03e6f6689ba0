/*
 * Checks for a newer release and installs it, with an updater setup built from the running shell's
 * context on each call. Without a shell, both commands fail with the same fixed text.
 */
#include "commands/update_commands.hpp"

#include "platform/shell.hpp"
#include "update/update_checks.hpp"

namespace corvella::commands {

namespace {

constexpr const char* kNoApplication = "Updater not available: no application is running";

} // namespace

CommandAnswer check_for_update_command(const CommandContext& context, const ArgReader&) {
  if (context.shell == nullptr) return fail(CommandFailure::text(kNoApplication));
  auto found = update::check_for_update_on_request(update::UpdaterSetup::from(context.shell->context()));
  if (!found) return fail(CommandFailure::text(std::move(found).error().message));
  // An empty inner value is a successful check that found nothing newer, so it answers null.
  if (!*found) return OrderedJson(nullptr);
  return update::to_ordered_json(**found);
}

CommandAnswer download_update_command(const CommandContext& context, const ArgReader&) {
  // The event sink is required here as well, because it is passed on by reference.
  if (context.shell == nullptr || context.events == nullptr) return fail(CommandFailure::text(kNoApplication));
  auto installed = update::download_and_install(update::UpdaterSetup::from(context.shell->context()), *context.events);
  if (!installed) return fail(CommandFailure::text(std::move(installed).error().message));
  return OrderedJson(nullptr);
}

} // namespace corvella::commands
