#pragma once

// The update commands. Their failures answer a plain text (not an AppError body), e.g.
// "Update check failed: ..." or "No update available".

#include "commands/command.hpp"

namespace corvella::commands {

// The newer release's description, or null when the program is up to date. Emits nothing.
CommandAnswer check_for_update_command(const CommandContext& context, const ArgReader& args);
// Downloads and installs the newer release, reporting "update-progress"; null once it is installed.
CommandAnswer download_update_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
