/*
 * Answers with the built-in skills written as JSON, whatever the context and arguments hold.
 */
#include "commands/info_commands.hpp"

namespace corvella::commands {

CommandAnswer list_skills_command(const CommandContext&, const ArgReader&) {
  return record::write_value(info::builtin_skills());
}

} // namespace corvella::commands
