#pragma once

// The bodies of the connector's configuration write tools (the four imports and the cache
// invalidation): each reads its arguments (its list and the hidden approval members `commit` and
// `expect`), runs in the write frame on the shared session and answers with the WriteOutput envelope.
// Arguments that cannot be read are answered with "failed to deserialize parameters: {}".

#include <optional>
#include <string_view>

#include "db/session.hpp"
#include "mcp/tools.hpp"
#include "settings/vireon_config.hpp"

namespace corvella::connector {

// The handler for one of vireon_import_terminarten, vireon_import_ressourcen, vireon_import_todo_links,
// vireon_import_todovorlagen and vireon_invalidate_cache; nothing for any other name. `slot` and
// `config` must outlive the handler (the server owns both).
std::optional<mcp::ToolHandler> make_write_tool_handler(std::string_view name, SessionSlot& slot,
                                                        const VireonConfig& config);

} // namespace corvella::connector
