// The program's one Vireon tool: its cloud operations are the signed-in person's discoveries and the
// shared pattern search. It starts with the program's database backend and the stored settings; the
// write access follows the connector's tool list (sync_write_access_from_sidecar).

#include <spdlog/spdlog.h>

#include "discoveries/discovery_operations.hpp"
#include "discoveries/pattern_search.hpp"
#include "vireon/sidecar_db_backend.hpp"
#include "vireon/vireon_tool.hpp"
#include "vireon/vireon_tool_settings.hpp"

namespace corvella::vireon {

namespace {

AppResult<engine::ToolResult> program_cloud_operation(std::string_view operation, const Json& input) {
  if (operation == "search_patterns") {
    return discoveries::search_patterns(input, discoveries::PatternService::from_environment());
  }
  const discoveries::DiscoveryOperations operations{discoveries::DiscoveryStore(signed_in_access())};
  if (operation == "list_discoveries") return operations.list_discoveries(input);
  if (operation == "search_discoveries") return operations.search_discoveries(input);
  if (operation == "get_related") return operations.get_related(input);
  return operations.record_discovery(input);
}

} // namespace

std::shared_ptr<VireonTool> vireon_tool() {
  static const auto tool = [] {
    auto made = std::make_shared<VireonTool>(VireonToolParts{{}, &program_cloud_operation});
    made->set_db_backend(std::make_shared<SidecarDbBackend>());
    if (auto stored = stored_vireon_config(); !stored) {
      spdlog::warn("[VIREON] stored settings not read: {}", stored.error().message());
    } else if (*stored) {
      made->set_config(std::move(**stored));
    }
    return made;
  }();
  return tool;
}

} // namespace corvella::vireon
