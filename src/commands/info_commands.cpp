#include "commands/info_commands.hpp"

namespace corvella::commands {

CommandAnswer list_skills_command(const CommandContext&, const ArgReader&) {
  return info::list_to_json(info::builtin_skills());
}

} // namespace corvella::commands
