#pragma once

// The command bodies of what the application offers (its skills).

#include "commands/command.hpp"
#include "info/info_records.hpp"

namespace corvella::commands {

CommandAnswer list_skills_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
