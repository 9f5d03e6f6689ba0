/*
 * Stores a model's API key and lists the available models, each with one call into the models code
 * whose error becomes an app failure.
 */
#include "commands/model_commands.hpp"

namespace corvella::commands {

CommandAnswer set_model_api_key_command(const CommandContext&, const ArgReader& args) {
  auto model_id = TRY(args.required<std::string>("modelId"));
  auto api_key = TRY(args.required<std::string>("apiKey"));
  auto stored = models::set_model_api_key(model_id, api_key);
  if (!stored) return fail(CommandFailure::app(stored.error()));
  // The answer is null, so the key isn't echoed to the caller.
  return OrderedJson(nullptr);
}

CommandAnswer get_available_models_command(const CommandContext&, const ArgReader&) {
  auto list = models::get_available_models();
  if (!list) return fail(CommandFailure::app(list.error()));
  // Starting from an array makes an empty list answer [] instead of null.
  OrderedJson out = OrderedJson::array();
  for (const auto& model : list.value()) out.push_back(model.to_json());
  return out;
}

} // namespace corvella::commands
