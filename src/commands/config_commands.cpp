/*
 * Answers the settings calls: one loads the record and returns it as JSON, the other reads the
 * whole record first and saves it, answering null, only if that succeeds.
 */
#include "commands/config_commands.hpp"

#include "config/app_config.hpp"

namespace corvella::commands {

CommandAnswer get_config_command(const CommandContext&, const ArgReader&) {
  auto config = load_config();
  if (!config) return fail(CommandFailure::app(config.error()));
  return app_config_to_json(*config);
}

CommandAnswer save_config_command(const CommandContext&, const ArgReader& args) {
  const AppConfig config = TRY(args.required("config", read_app_config));
  if (auto saved = save_config(config); !saved) return fail(CommandFailure::app(saved.error()));
  return OrderedJson(nullptr);
}

} // namespace corvella::commands
