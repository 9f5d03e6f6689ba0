#pragma once

// The command bodies of the settings file: the front end reads and replaces the whole record.

#include "commands/command.hpp"

namespace corvella::commands {

// The settings as the file holds them (the defaults when there is no file; nothing is written then),
// fields in declared order. A file that cannot be read answers its error.
CommandAnswer get_config_command(const CommandContext& context, const ArgReader& args);

// "config": the whole settings record, read by the file's strict rules before anything is written (a
// record that breaks them is refused as an invalid argument and the file stays as it was), then saved
// under the settings lock. Null once saved.
CommandAnswer save_config_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
