#pragma once

// Bodies of the application shell's own commands that exist so far.

#include "commands/command.hpp"

namespace corvella::commands {

// The program's version, e.g. "0.2.14".
CommandAnswer get_app_version_command(const CommandContext& context, const ArgReader& args);
// What the front end sees of the run environment.
CommandAnswer environment_info_command(const CommandContext& context, const ArgReader& args);
// The front end has saved its work: the exit may proceed.
CommandAnswer confirm_app_exit_command(const CommandContext& context, const ArgReader& args);
// Restarts the program (after an update was installed).
CommandAnswer restart_app_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
