#include "startup/orchestrator_init.hpp"

#include <spdlog/spdlog.h>

#include "auth/token/token_store.hpp"
#include "chat_files/file_action_tool.hpp"
#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "connections/launch_settings.hpp"
#include "discoveries/discoveries_digest.hpp"
#include "engine/engine_state.hpp"
#include "forms/plan_cache.hpp"
#include "history/chat_store.hpp"
#include "knowledge/knowledge_tool.hpp"
#include "local_actions/local_action_tool.hpp"
#include "local_actions/vireon_recipes.hpp"
#include "model/web_chat/web_chat_model.hpp"
#include "vireon/sidecar_db_backend.hpp"
#include "vireon/sidecar_start.hpp"

namespace corvella::startup {

namespace {

// Step 2. The tool gets its saved settings only when the entry is configured; whether it is enabled
// matters to the connector start alone. Every failure here is passed over without a line: the connector
// start reads the same file and reports what is wrong with it.
void configure_vireon_tool(const vireon::VireonTool& tool) {
  const auto config = load_config();
  if (!config) return;
  const auto entry = config->tools.find(std::string(connections::kVireonToolKey));
  if (entry == config->tools.end() || !entry->second.configured) return;
  const auto settings = read_vireon_settings(entry->second.settings);
  if (!settings) return;
  // No item and an unreadable keychain alike leave the password empty; the connect then says why.
  std::string password;
  if (auto stored = get_credential(kVireonPasswordAccount); stored && stored->has_value()) {
    password = std::move(**stored);
  }
  tool.set_config(vireon::VireonConfig{settings->host, settings->port, settings->database, settings->username,
                                       std::move(password), vireon::parse_ssl_mode(settings->ssl_mode)});
  spdlog::info("Loaded saved Vireon configuration");
}

// Steps 3 and 4: the write access is read off a connector that runs; without one the flag keeps its
// value.
void start_connector(const OrchestratorParts& parts) {
  if (auto started = vireon::start_vireon_sidecar(parts.sidecar, parts.person); !started) {
    // Not a warning: a program without a configured practice is an ordinary program.
    spdlog::info("[SIDECAR] vireon sidecar not started: {}", started.error().message());
    return;
  }
  spdlog::info("[SIDECAR] vireon sidecar started");
  vireon::sync_write_access_from_sidecar(parts.sidecar,
                                         [tool = parts.vireon_tool](bool allowed) { tool->set_write_access(allowed); });
}

// Step 6.
std::shared_ptr<const engine::ToolRegistry> builtin_tools(const OrchestratorParts& parts) {
  auto registry = std::make_shared<engine::ToolRegistry>();
  registry->register_tool(parts.vireon_tool);
  registry->register_tool(parts.knowledge_tool);
  registry->register_tool(std::make_shared<const local_actions::LocalActionTool>(parts.local_actions.providers,
                                                                                 parts.local_actions.proposals));
  registry->register_tool(std::make_shared<const chat_files::FileActionTool>(
      history::ChatStore(parts.access), chat_files::file_refs(), chat_files::file_actions_ready));
  return registry;
}

// Step 9. Only the presence of a stored token counts; the backend takes a valid token for each turn.
void register_chat_backend(engine::Orchestrator& engine) {
  spdlog::info("[INIT] Checking for Supabase authentication...");
  const auto token = get_supabase_access_token();
  if (!token) {
    spdlog::error("[INIT] Error checking auth status: {}", token.error().message());
    return;
  }
  if (!token->has_value()) {
    spdlog::info("[INIT] User not authenticated - WebChatModel not registered");
    spdlog::info("[INIT] Sign in via Settings to enable cloud chat");
    return;
  }
  spdlog::info("[INIT] User is authenticated, registering WebChatModel");
  engine.register_model(WebChatModel::create(WebChatSettings::for_environment(environment(), &get_valid_access_token)));
  spdlog::info("[INIT] WebChatModel registered successfully");
}

} // namespace

OrchestratorParts program_orchestrator_parts() {
  return OrchestratorParts{vireon::vireon_tool(),
                           vireon::vireon_sidecar(),
                           &get_auth_state,
                           knowledge::knowledge_tool(),
                           local_actions::local_action_state(),
                           signed_in_access(),
                           engine::engine_state().orchestrator,
                           forms::form_plans(forms::program_plan_cache())};
}

void initialize_orchestrator(const OrchestratorParts& parts) {
  spdlog::info("Initializing orchestrator...");
  if (parts.form_plans.get) parts.vireon_tool->set_form_plans(parts.form_plans);
  configure_vireon_tool(*parts.vireon_tool);
  start_connector(parts);
  // Installed whether or not a connector runs: the backend starts one on the tool's first call.
  parts.vireon_tool->set_db_backend(std::make_shared<vireon::SidecarDbBackend>(parts.sidecar, parts.person));
  auto registry = builtin_tools(parts);
  // The practice system is the one integration that ships local actions.
  parts.local_actions.providers.install({std::make_shared<local_actions::VireonRecipes>()});

  auto engine = engine::Orchestrator::with_discoveries(
      std::move(registry), discoveries::load_discoveries_markdown(discoveries::DiscoveryStore(parts.access)));
  // The engine is still this task's own, so the backend is registered without the slot's lock.
  register_chat_backend(engine);

  // A turn holds the slot for reading for its whole length; the exchange waits for it to end.
  auto slot = parts.engine_slot.write();
  *slot = std::move(engine);
  spdlog::info("Orchestrator initialized");
}

bool register_chat_backend_after_sign_in(engine::SharedSlot<engine::Orchestrator>& slot) {
  auto engine = slot.write();
  if (!engine->has_value()) return false;
  if ((*engine)->models().empty()) register_chat_backend(**engine);
  return !(*engine)->models().empty();
}

} // namespace corvella::startup
