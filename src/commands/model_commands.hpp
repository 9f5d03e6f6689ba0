#pragma once

// The command bodies of the model settings.

#include "commands/command.hpp"
#include "model/model_settings.hpp"

namespace corvella::commands {

CommandAnswer set_model_api_key_command(const CommandContext& context, const ArgReader& args);
CommandAnswer get_available_models_command(const CommandContext& context, const ArgReader& args);

} // namespace corvella::commands
