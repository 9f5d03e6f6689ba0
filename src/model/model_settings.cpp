/*
 * Stores a person's own model key and works out which chat models can be used. The two functions
 * meet in the settings flag api_key_stored: set_model_api_key sets it after storing the key, and
 * get_available_models relies on it without reading the key itself.
 */
#include "model/model_settings.hpp"

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "config/credentials.hpp"

namespace corvella::models {

namespace {

struct KeyTarget {
  std::string_view account;
  std::string_view settings_entry;
  std::string_view saved_log;
};

// Each model answers to two ids that share one account and one settings entry. Others, "ollama"
// included, give nullopt.
std::optional<KeyTarget> key_target(std::string_view model_id) {
  if (model_id == "claude-sonnet-4" || model_id == "claude") {
    return KeyTarget{"claude_api_key", "claude-sonnet-4",
                     "Claude API key saved to keychain (not used - all calls go through web backend)"};
  }
  if (model_id == "gpt-4o" || model_id == "openai") {
    return KeyTarget{"openai_api_key", "gpt-4o", "OpenAI API key saved to keychain"};
  }
  return std::nullopt;
}

} // namespace

AppResult<void> set_model_api_key(std::string_view model_id, std::string_view api_key) {
  auto target = key_target(model_id);
  if (!target) return fail(AppError::validation(fmt::format("Unknown model: {}", model_id)));
  // The key is stored before the flag is set, so a failed store returns before the settings claim
  // a key.
  TRY(set_credential(target->account, api_key));
  // One locked load-change-save, so a concurrent settings change is not lost.
  auto saved = update_config([&](AppConfig& config) -> AppResult<void> {
    if (auto it = config.models.find(std::string(target->settings_entry)); it != config.models.end()) {
      it->second.api_key_stored = true;
    }
    return {};
  });
  if (!saved) return fail(saved.error());
  spdlog::info("{}", target->saved_log);
  return {};
}

AppResult<std::vector<ModelInfo>> get_available_models() {
  const AppConfig config = TRY(load_config());
  // A model without a settings entry counts as false.
  auto flag = [&](const char* entry, bool ModelConfig::*field) {
    auto it = config.models.find(entry);
    return it != config.models.end() && it->second.*field;
  };
  const bool claude_key = flag("claude-sonnet-4", &ModelConfig::api_key_stored);
  const bool openai_key = flag("gpt-4o", &ModelConfig::api_key_stored);
  const bool local = flag("ollama", &ModelConfig::enabled);
  // A keychain failure counts as not signed in.
  auto token = get_supabase_access_token();
  const bool signed_in = token && token.value().has_value();

  std::string claude_name = "Claude Sonnet 4";
  // A stored key of one's own keeps the plain name, even when signed in.
  if (!claude_key && signed_in) claude_name += fmt::format(" (via {})", kProductWebDomain);
  // Signing in alone makes Claude available and lifts its key requirement; GPT-4o depends only on
  // its stored key.
  return std::vector<ModelInfo>{
      {"claude-sonnet-4", claude_name, true, claude_key || signed_in, !signed_in},
      {"gpt-4o", "GPT-4o", true, openai_key, true},
      {"ollama", "Ollama (Local)", false, local, false},
  };
}

} // namespace corvella::models
