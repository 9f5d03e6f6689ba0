#pragma once

// Window and opener commands. Their failures answer a plain text, not an AppError body.

#include "commands/command.hpp"

namespace corvella::commands {

// "url": the link to open in the desktop's default handler (web and mail links only).
CommandAnswer open_url_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
